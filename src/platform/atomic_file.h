// Writing a whole file so that it appears complete or not at all: the bytes go to a temporary file
// in the same directory, which is synced and then renamed over the path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::platform {

enum class AtomicWriteStatus {
  kOk,
  kInvalidPath,   // empty, no file name, or an embedded NUL
  kCreateFailed,  // the temporary file could not be created (missing or unwritable directory)
  kWriteFailed,   // writing or syncing the temporary file failed (disk full, size limit, ...)
  kRenameFailed,  // the temporary file could not replace the path
};

// Writes `bytes` to `path` (UTF-16, converted to a file name by WideToSystemCodePage). The new file
// gets the permissions of a plain create (0666 less the process's umask). On any failure the
// temporary file is removed and whatever stood at `path` is left as it was. Safe to call from any
// thread.
AtomicWriteStatus WriteFileAtomically(const std::u16string& path, std::span<const uint8_t> bytes);

// Which file stands at a path (device and inode), so that a caller can tell whether a write
// replaced it; nothing when there is no file there.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentifyFile(const std::u16string& path);

}  // namespace velmora::platform
