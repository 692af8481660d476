#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/text_conversion.h"

namespace velmora::platform {
namespace {

constexpr size_t kNamePrefixBytes = 200;

// Closes a descriptor once; unlinks the temporary file unless it has been renamed into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    Close();
    if (!m_name.empty()) {
      ::unlink(m_name.c_str());
    }
  }

  // Creates a new file next to `path` with a name no other writer uses.
  bool Create(const std::string& directory, const std::string& baseName) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[48];
      std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                    counter.fetch_add(1, std::memory_order_relaxed));
      // A short prefix of the name keeps the temporary within the file-name limit.
      std::string name = directory + "." + baseName.substr(0, kNamePrefixBytes) + suffix;
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        m_fd = fd;
        m_name = std::move(name);
        return true;
      }
      if (errno != EEXIST) {
        return false;
      }
    }
    return false;
  }

  bool WriteAll(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t written = ::write(m_fd, bytes.data() + done, bytes.size() - done);
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      done += static_cast<size_t>(written);
    }
    return true;
  }

  bool SyncAndClose() {
    const bool synced = ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    return synced && closed;
  }

  bool RenameTo(const std::string& path) {
    if (::rename(m_name.c_str(), path.c_str()) != 0) {
      return false;
    }
    m_name.clear();
    return true;
  }

 private:
  void Close() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }

  int m_fd = -1;
  std::string m_name;  // empty once renamed
};

// Makes the rename itself durable; a failure here no longer affects the file's content.
void SyncDirectory(const std::string& directory) {
  const int fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

AtomicWriteStatus WriteFileAtomically(const std::u16string& path, std::span<const uint8_t> bytes) {
  const std::string target = WideToSystemCodePage(path);
  if (target.empty() || target.find('\0') != std::string::npos) {
    return AtomicWriteStatus::kInvalidPath;
  }
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string baseName = slash == std::string::npos ? target : target.substr(slash + 1);
  if (baseName.empty() || baseName == "." || baseName == "..") {
    return AtomicWriteStatus::kInvalidPath;
  }

  TemporaryFile temporary;
  if (!temporary.Create(directory, baseName)) {
    return AtomicWriteStatus::kCreateFailed;
  }
  if (!temporary.WriteAll(bytes) || !temporary.SyncAndClose()) {
    return AtomicWriteStatus::kWriteFailed;
  }
  if (!temporary.RenameTo(target)) {
    return AtomicWriteStatus::kRenameFailed;
  }
  SyncDirectory(directory);
  return AtomicWriteStatus::kOk;
}

std::optional<FileIdentity> IdentifyFile(const std::u16string& path) {
  const std::string name = WideToSystemCodePage(path);
  struct stat info {};
  if (name.empty() || name.find('\0') != std::string::npos || ::stat(name.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace velmora::platform
