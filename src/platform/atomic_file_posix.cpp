// SPDX-License-Identifier: Apache-2.0
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text_conversion.h"

namespace velmora::platform {
namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;
constexpr size_t kNameMax = 255;

// Owns one descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      m_fd = other.m_fd;
      other.m_fd = -1;
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  // Closes now and says whether the close succeeded (a delayed write error shows here).
  bool Close() {
    if (m_fd < 0) {
      return true;
    }
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    return closed;
  }

 private:
  int m_fd = -1;
};

// The file a path leads to once its symbolic links are followed: a name in a directory held open,
// so that every later step works on that same directory whatever becomes of the path.
struct Location {
  Descriptor directory;  // O_PATH
  std::string name;
  bool exists = false;
  struct stat info {};  // of the entry, when it exists (never a link)
};

bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != "..";
}

AtomicWriteStatus Locate(const std::string& path, Location& location) {
  Descriptor directory(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory.Valid()) {
    return AtomicWriteStatus::kCreateFailed;
  }
  std::string current = path;
  for (int links = 0;; ++links) {
    // Each step is read against the directory of the link that named it.
    const size_t slash = current.rfind('/');
    std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    if (!ValidName(name)) {
      return AtomicWriteStatus::kInvalidPath;
    }
    if (slash != std::string::npos) {
      const std::string parent = current.substr(0, slash + 1);
      Descriptor next(::openat(directory.Get(), parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!next.Valid()) {
        return errno == ENAMETOOLONG || errno == ELOOP ? AtomicWriteStatus::kInvalidPath
                                                       : AtomicWriteStatus::kCreateFailed;
      }
      directory = std::move(next);
    }
    struct stat info {};
    if (::fstatat(directory.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        return AtomicWriteStatus::kCreateFailed;
      }
      location.exists = false;
    } else if (S_ISLNK(info.st_mode)) {
      if (links == kMaxLinks) {
        return AtomicWriteStatus::kInvalidPath;
      }
      char target[4096];
      const ssize_t length = ::readlinkat(directory.Get(), name.c_str(), target, sizeof target);
      if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
        return AtomicWriteStatus::kInvalidPath;
      }
      current.assign(target, static_cast<size_t>(length));
      continue;
    } else {
      location.exists = true;
      location.info = info;
    }
    location.directory = std::move(directory);
    location.name = std::move(name);
    return AtomicWriteStatus::kOk;
  }
}

// Holds SIGXFSZ on the calling thread while it lives, so that a write beyond the file-size limit
// fails with EFBIG instead of ending the process; a signal raised meanwhile is taken, not left to
// arrive later. When the thread held it already, it and whatever is pending are left alone.
class FileSizeSignalHold {
 public:
  FileSizeSignalHold() {
    sigemptyset(&m_signal);
    sigaddset(&m_signal, SIGXFSZ);
    m_held = ::pthread_sigmask(SIG_BLOCK, &m_signal, &m_previous) == 0 &&
             !sigismember(&m_previous, SIGXFSZ);
  }
  ~FileSizeSignalHold() {
    if (!m_held) {
      return;
    }
    sigset_t pending;
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
      const timespec now{0, 0};
      ::sigtimedwait(&m_signal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  FileSizeSignalHold(const FileSizeSignalHold&) = delete;
  FileSizeSignalHold& operator=(const FileSizeSignalHold&) = delete;

 private:
  sigset_t m_signal;
  sigset_t m_previous;
  bool m_held = false;
};

bool FitsFileSizeLimit(size_t size) {
  rlimit limit{};
  return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         size <= limit.rlim_cur;
}

// Writes all of `bytes` at `offset` onwards; false with errno set when a write fails.
bool WriteAllAt(int fd, std::span<const uint8_t> bytes, off_t offset, size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

// Makes the directory's entries durable; a failure here no longer affects the file's content.
void SyncDirectory(int directory) {
  const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A new file beside the target with a name no other writer uses; removed unless it has been
// renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(int directory) : m_directory(directory) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Discard(); }

  // Removes the file now (before an in-place write, so that it takes no space meanwhile).
  void Discard() {
    m_file.Close();
    if (!m_name.empty()) {
      ::unlinkat(m_directory, m_name.c_str(), 0);
      m_name.clear();
    }
  }

  // `mode` as for open: a replacement starts private and gets the old file's mode before it
  // holds any of the picture.
  bool Create(const std::string& targetName, mode_t mode) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[48];
      std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                    counter.fetch_add(1, std::memory_order_relaxed));
      // A prefix of the target's name keeps the temporary within the file-name limit; it lives
      // in the target's directory and is named relative to it, so the path's length never counts.
      const size_t room = kNameMax - 1 - std::char_traits<char>::length(suffix);
      std::string name(1, '.');
      name.append(targetName, 0, room).append(suffix);
      const int fd = ::openat(m_directory, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) {
        m_file = Descriptor(fd);
        m_name = std::move(name);
        return true;
      }
      if (errno != EEXIST) {
        return false;
      }
    }
    return false;
  }

  // Gives the temporary the owner, group and mode of the file it will replace, as far as the
  // process may: the owner needs privilege, a group the process belongs to does not.
  void TakeOwnershipAndMode(const struct stat& old) {
    struct stat mine {};
    if (::fstat(m_file.Get(), &mine) == 0 &&
        (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
      if (::fchown(m_file.Get(), old.st_uid, old.st_gid) != 0) {
        ::fchown(m_file.Get(), static_cast<uid_t>(-1), old.st_gid);
      }
    }
    // After the owner, which clears the set-id bits.
    ::fchmod(m_file.Get(), old.st_mode & 07777);
  }

  bool WriteSyncAndClose(std::span<const uint8_t> bytes) {
    size_t done = 0;
    const bool written = WriteAllAt(m_file.Get(), bytes, 0, done);
    const bool synced = written && ::fsync(m_file.Get()) == 0;
    return m_file.Close() && synced;
  }

  // Renames over `targetName`; with `mustBeNew`, fails when anything has appeared there since.
  bool RenameTo(const std::string& targetName, bool mustBeNew) {
    int result = -1;
    if (mustBeNew) {
      result = ::renameat2(m_directory, m_name.c_str(), m_directory, targetName.c_str(),
                           RENAME_NOREPLACE);
    }
    if (!mustBeNew || (result != 0 && errno == EINVAL)) {
      // EINVAL: a file system without RENAME_NOREPLACE.
      result = ::renameat(m_directory, m_name.c_str(), m_directory, targetName.c_str());
    }
    if (result != 0) {
      return false;
    }
    m_name.clear();
    return true;
  }

 private:
  int m_directory;
  Descriptor m_file;
  std::string m_name;  // empty until created, and once renamed
};

// Whether a file lives on one of the kernel's own file systems, whose "files" are settings and
// controls (/proc, /sys and the like): no temporary can be made there, and writing one in place
// would hand the picture to the kernel.
bool OnKernelFileSystem(int fd) {
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0) {
    return true;
  }
  switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case BPF_FS_MAGIC:
      return true;
    default:
      return false;
  }
}

// Overwrites the existing regular file in place. Opening never blocks and never follows a link;
// the file opened must be the one that was examined (a regular file), else nothing is written.
AtomicWriteStatus WriteInPlace(const Location& location, std::span<const uint8_t> bytes) {
  // The directory first, so that a kernel file is not even opened (the file again once open, in
  // case one is mounted over the name).
  if (OnKernelFileSystem(location.directory.Get())) {
    return AtomicWriteStatus::kNotRegularFile;
  }
  Descriptor file(::openat(location.directory.Get(), location.name.c_str(),
                           O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.Valid()) {
    return AtomicWriteStatus::kCreateFailed;
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_dev != location.info.st_dev || info.st_ino != location.info.st_ino ||
      OnKernelFileSystem(file.Get())) {
    return AtomicWriteStatus::kNotRegularFile;
  }
  // Space is reserved before the old picture is touched, so that a full disk fails the write
  // while the old picture still stands (file systems that cannot reserve go on without).
  if (!bytes.empty() &&
      ::fallocate(file.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
    return AtomicWriteStatus::kWriteFailed;
  }
  size_t done = 0;
  bool written = WriteAllAt(file.Get(), bytes, 0, done);
  if (!written && done == 0) {
    return AtomicWriteStatus::kWriteFailed;  // nothing of the old picture was overwritten
  }
  written = written && ::ftruncate(file.Get(), static_cast<off_t>(bytes.size())) == 0 &&
            ::fsync(file.Get()) == 0;
  if (!written) {
    // Part old, part new: cut it to nothing rather than leave a picture that looks whole.
    if (::ftruncate(file.Get(), 0) == 0) {
      ::fsync(file.Get());
    }
    return AtomicWriteStatus::kInPlaceWriteFailed;
  }
  return AtomicWriteStatus::kOk;  // synced: a close error can no longer lose the picture
}

AtomicWriteStatus WriteLocated(const Location& location, std::span<const uint8_t> bytes) {
  if (location.exists && !S_ISREG(location.info.st_mode)) {
    return AtomicWriteStatus::kNotRegularFile;
  }
  if (!FitsFileSizeLimit(bytes.size())) {
    return AtomicWriteStatus::kWriteFailed;
  }
  // A rename would split the names of a hard-linked file.
  if (location.exists && location.info.st_nlink > 1) {
    return WriteInPlace(location, bytes);
  }
  const int directory = location.directory.Get();
  TemporaryFile temporary(directory);
  if (!temporary.Create(location.name, location.exists ? 0600 : 0666)) {
    // No temporary beside the file (a read-only directory, say): the file itself may be writable.
    return location.exists ? WriteInPlace(location, bytes) : AtomicWriteStatus::kCreateFailed;
  }
  if (location.exists) {
    temporary.TakeOwnershipAndMode(location.info);
  }
  if (!temporary.WriteSyncAndClose(bytes)) {
    return AtomicWriteStatus::kWriteFailed;
  }
  if (!temporary.RenameTo(location.name, !location.exists)) {
    // A sticky directory lets only the file's owner replace it, while the file may be writable.
    if (location.exists && (errno == EPERM || errno == EACCES)) {
      temporary.Discard();
      return WriteInPlace(location, bytes);
    }
    return AtomicWriteStatus::kRenameFailed;
  }
  SyncDirectory(directory);
  return AtomicWriteStatus::kOk;
}

}  // namespace

AtomicWriteStatus WriteFileAtomically(const std::u16string& path, std::span<const uint8_t> bytes) {
  const std::string target = WideToSystemCodePage(path);
  if (target.empty() || target.find('\0') != std::string::npos) {
    return AtomicWriteStatus::kInvalidPath;
  }
  Location location;
  const AtomicWriteStatus located = Locate(target, location);
  if (located != AtomicWriteStatus::kOk) {
    return located;
  }
  const FileSizeSignalHold hold;
  return WriteLocated(location, bytes);
}

std::optional<FileIdentity> IdentifyFile(const std::u16string& path) {
  const std::string name = WideToSystemCodePage(path);
  struct stat info {};
  if (name.empty() || name.find('\0') != std::string::npos || ::stat(name.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                      static_cast<uint64_t>(info.st_size),
                      static_cast<uint64_t>(info.st_ctim.tv_sec) * 1000000000u +
                          static_cast<uint64_t>(info.st_ctim.tv_nsec)};
}

std::string LastSystemErrorText() noexcept {
  try {
    const int error = errno;
    char text[256] = "";
    // The GNU strerror_r: the text may be a static string rather than the buffer.
    return strerror_r(error, text, sizeof text);
  } catch (...) {
    return {};
  }
}

}  // namespace velmora::platform
