// SPDX-License-Identifier: Apache-2.0
// Writing a whole picture to the path the host named: the file at the path (or, through symbolic
// links, the file they lead to) gets exactly the new bytes, or the write fails and says so.
//
// Where it is sound the bytes go to a temporary file in the target's directory, which is synced
// and then renamed over the target: readers see the old file or the new one, never a part, and a
// failure leaves the old file as it was. Three cases are written in place instead (the file is
// overwritten from its start, cut to the new length and synced), which is not atomic:
//   - the file has more than one name (a hard link), so that every name sees the new picture;
//   - no temporary file can be made in the directory (a read-only directory, for instance);
//   - the temporary cannot replace the file (a sticky directory and another user's file; on
//     Windows, any failed replacement: a file open elsewhere without delete sharing, no right to
//     delete it). Where even the in-place write cannot open the file, nothing at all is changed.
// Only an existing regular file is ever written in place; a new file is always made by rename.
// Whatever else stands at the path (a directory, a device, a FIFO, a socket) is left alone and
// never opened, and so is a file of the kernel's own file systems (settings and controls).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::platform {

enum class AtomicWriteStatus {
  kOk,
  // Empty, no file name, an embedded NUL, or a chain of more than 40 symbolic links.
  kInvalidPath,
  // A directory, device, FIFO, socket or kernel file stands at the path (or at the end of its
  // links); nothing was written.
  kNotRegularFile,
  // No file could be made or opened: a missing or unwritable directory, a read-only file system.
  kCreateFailed,
  // Nothing could be written (disk full, a file-size limit smaller than the picture, ...); the
  // file at the path, if any, is as it was.
  kWriteFailed,
  // The temporary file could not replace the path; the file at the path is as it was.
  kRenameFailed,
  // An in-place write failed after it had begun: the old picture is lost and the file is left
  // empty (when it can still be cut), so that no part of a picture passes for a whole one.
  kInPlaceWriteFailed,
  // Windows: another program holds the file open and shares it neither for replacing nor for
  // writing (a viewer or a scanner that opened it without write sharing). Nothing was written or
  // deleted: the old file is as it was, its times included.
  kInUse,
};

// Writes `bytes` to `path` (UTF-16, converted to a file name by WideToSystemCodePage), following
// symbolic links to the file they name (a relative link against the link's own directory). A new
// file gets the permissions of a plain create (0666 less the process's umask); a replaced file
// keeps its mode, and its owner and group as far as the process may set them. A temporary file
// never outlives the call. The host's file-size limit is checked first, and SIGXFSZ is held on the
// calling thread for the length of the write, so a limit fails the write and does not end the
// process. Safe to call from any thread.
AtomicWriteStatus WriteFileAtomically(const std::u16string& path, std::span<const uint8_t> bytes);

// Which file stands at a path (following symbolic links) and which version of it, so that a
// caller can tell whether a write replaced it or rewrote it in place; nothing when there is no
// file there.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint64_t changed = 0;  // time of the last change to the file, in the system's finest unit
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentifyFile(const std::u16string& path);

// The system's text for the error of the last failed system call on this thread (errno, or
// GetLastError on Windows), for the diagnostic line of a write that failed: read it right after
// WriteFileAtomically returned. Never throws; empty when there is no text.
std::string LastSystemErrorText() noexcept;

}  // namespace velmora::platform
