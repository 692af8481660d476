// SPDX-License-Identifier: Apache-2.0
// Writing the picture file on Windows, by the same rules as on Linux (atomic_file.h):
//  - the path is followed through a symbolic link (or any other name surrogate) to the file it
//    names, and that file is written, in its own directory;
//  - a directory or a device (NUL, CON, a pipe, a volume) at the path is never written: nothing
//    happens and the call reports kNotRegularFile;
//  - normally the bytes go to a new temporary file in the target's directory, which is flushed and
//    then put in the target's place: ReplaceFileW over an existing file (which keeps the old file's
//    attributes, security and creation time), MoveFileExW(MOVEFILE_REPLACE_EXISTING |
//    MOVEFILE_WRITE_THROUGH) where there was none. The path never shows a partial file;
//  - an existing file is written in place instead where a replacement would be wrong or cannot be
//    made: a file with more than one hard link (every name must see the new picture), a file in a
//    directory where no temporary file can be made or none whose name fits the path limit, and a
//    file the temporary cannot replace, whatever the reason the system gives. The common one is a
//    file that another program (a viewer, a virus scanner) holds open with read and write sharing
//    but without delete sharing: ReplaceFileW then fails with ERROR_SHARING_VIOLATION, while the
//    file can still be opened for writing. Space for a longer file is claimed first, so a full
//    disk fails before the old bytes are touched. A new file is always made by the rename;
//  - the in-place write opens the file with as little sharing as the other holders allow: read
//    sharing first, then read and write, then all three. When no sharing lets it in (a holder
//    that shares no writing), nothing is written and nothing deleted: the old file keeps its
//    bytes and its times, and the call reports kInUse.
// Measured under Wine 8, with a holder that opened the old file for reading: sharing none or read
// only, both the replacement and the in-place open fail with error 32; read and write sharing, the
// replacement fails with 32 and the in-place open succeeds; read, write and delete sharing, the
// replacement succeeds (the old file, renamed to the backup name, is deleted and goes when the
// holder closes it).
// A symbolic link whose target does not exist is not followed (the system names no target for
// it): nothing is written. Paths are UTF-16 and go to the wide functions unchanged.
//
// Threads: any thread; calls share only the counter that makes temporary names unique.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string>

#include "platform/text_conversion.h"

namespace velmora::platform {
namespace {

// The longest prefix of the target's name that a temporary name repeats.
constexpr size_t kNamePrefixChars = 200;
// Plain paths (without the "\\?\" prefix) longer than this are refused by the system.
constexpr size_t kPlainPathLimit = MAX_PATH - 1;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle once.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      m_handle = other.m_handle;
      other.m_handle = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  ~Handle() { Close(); }

  bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return m_handle; }
  bool Close() {
    const bool closed = !Valid() || ::CloseHandle(m_handle) != 0;
    m_handle = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE m_handle;
};

bool WriteAll(HANDLE file, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool SetLength(HANDLE file, uint64_t length) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(length);
  return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

// What stands at the path, followed through links.
struct Existing {
  enum class Kind { kNothing, kFile, kDanglingLink, kNotAFile };
  Kind kind = Kind::kNothing;
  DWORD links = 0;
  std::wstring finalPath;  // the linked file's own path when the path itself is a link
};

Existing Inspect(const std::wstring& path) {
  Existing existing;
  const DWORD ownAttributes = ::GetFileAttributesW(path.c_str());
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      // The name itself exists while what it names does not: a link to a file not made yet.
      existing.kind = ownAttributes != INVALID_FILE_ATTRIBUTES &&
                              (ownAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                          ? Existing::Kind::kDanglingLink
                          : Existing::Kind::kNothing;
    } else {
      // Present but not openable even for its attributes (held exclusively, or no access): the
      // replacement decides, and leaves it as it is if it may not be replaced.
      existing.kind = Existing::Kind::kFile;
      existing.links = 1;
    }
    return existing;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.Get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    existing.kind = Existing::Kind::kNotAFile;
    return existing;
  }
  existing.kind = Existing::Kind::kFile;
  existing.links = information.nNumberOfLinks;
  if (ownAttributes != INVALID_FILE_ATTRIBUTES &&
      (ownAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    std::wstring finalPath(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetFinalPathNameByHandleW(file.Get(), finalPath.data(),
                                                       static_cast<DWORD>(finalPath.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) {
        existing.kind = Existing::Kind::kNotAFile;  // a link whose target cannot be named
        return existing;
      }
      if (length < finalPath.size()) {
        finalPath.resize(length);
        break;
      }
      finalPath.resize(length + 1);  // the size needed, terminator included
    }
    existing.finalPath = std::move(finalPath);
  }
  return existing;
}

// A new file in the target's directory with a name no other writer uses, deleted unless it has
// been moved into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    m_file.Close();
    if (!m_name.empty()) {
      ::DeleteFileW(m_name.c_str());
    }
  }

  // False when no name fits within `longest` characters or no file can be made.
  bool Create(const std::wstring& directory, const std::wstring& baseName, size_t longest) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      wchar_t suffix[48];
      std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lu.%u.tmp",
                    static_cast<unsigned long>(::GetCurrentProcessId()),
                    counter.fetch_add(1, std::memory_order_relaxed));
      const size_t fixed = directory.size() + 1 + std::wcslen(suffix);
      if (fixed >= longest) {
        return false;
      }
      const size_t prefix = std::min({baseName.size(), kNamePrefixChars, longest - fixed});
      std::wstring name = directory + L"." + baseName.substr(0, prefix) + suffix;
      m_file = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
      if (m_file.Valid()) {
        m_name = std::move(name);
        return true;
      }
      if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
      }
    }
    return false;
  }

  bool WriteAndFlush(std::span<const uint8_t> bytes) {
    const bool written = WriteAll(m_file.Get(), bytes) && ::FlushFileBuffers(m_file.Get());
    return m_file.Close() && written;
  }

  // Puts the file in the place of `target`; `replacing` when a file stands there now.
  bool MoveInto(const std::wstring& target, bool replacing, const std::wstring& backupName) {
    if (replacing) {
      // With a backup name a failed replacement leaves both files under their own names.
      if (::ReplaceFileW(target.c_str(), m_name.c_str(), backupName.c_str(),
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        m_name.clear();
        ::DeleteFileW(backupName.c_str());
        return true;
      }
      const DWORD error = ::GetLastError();
      if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // The old file went to the backup name and the new one could not follow: put the old one
        // back, so that the path is as it was.
        ::MoveFileExW(backupName.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        ::SetLastError(error);
      }
      if (error != ERROR_FILE_NOT_FOUND) {
        return false;
      }
      // The old file went away meanwhile: a plain move is the whole replacement now.
    }
    if (!::MoveFileExW(m_name.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return false;
    }
    m_name.clear();
    return true;
  }

  const std::wstring& Name() const { return m_name; }

  // Deletes the file now.
  void Discard() {
    m_file.Close();
    if (!m_name.empty()) {
      ::DeleteFileW(m_name.c_str());
      m_name.clear();
    }
  }

 private:
  Handle m_file;
  std::wstring m_name;  // empty once moved into place
};

// Writes over the existing file at `target` from its start and cuts it to the new length. A write
// that fails after it has begun leaves the file empty, so that no part of a picture passes for a
// whole one.
AtomicWriteStatus WriteInPlace(const std::wstring& target, std::span<const uint8_t> bytes) {
  // The least sharing that the file's other holders allow: a holder that opened it for reading
  // takes read sharing, one that writes it as well takes write sharing, one that may delete it
  // takes delete sharing.
  Handle file;
  DWORD error = ERROR_SUCCESS;
  for (const DWORD share :
       {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}, kShareAll}) {
    file = Handle(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    error = file.Valid() ? ERROR_SUCCESS : ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) {
      break;
    }
  }
  if (!file.Valid()) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
               ? AtomicWriteStatus::kInUse
               : AtomicWriteStatus::kCreateFailed;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.Get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return AtomicWriteStatus::kNotRegularFile;
  }
  // Windows refuses to open a read-only file for writing; some emulations (Wine run as root) do
  // not, and the mark is kept on every system.
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return AtomicWriteStatus::kCreateFailed;
  }
  const uint64_t oldLength = (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  if (bytes.size() > oldLength && !SetLength(file.Get(), bytes.size())) {
    static_cast<void>(SetLength(file.Get(), oldLength));  // no space: the old bytes are still whole
    return AtomicWriteStatus::kWriteFailed;
  }
  LARGE_INTEGER start{};
  const bool written = ::SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN) &&
                       WriteAll(file.Get(), bytes) && SetLength(file.Get(), bytes.size()) &&
                       ::FlushFileBuffers(file.Get());
  if (!written) {
    if (SetLength(file.Get(), 0)) {
      ::FlushFileBuffers(file.Get());
    }
    return AtomicWriteStatus::kInPlaceWriteFailed;
  }
  return file.Close() ? AtomicWriteStatus::kOk : AtomicWriteStatus::kInPlaceWriteFailed;
}

// Where the name part of a path starts: after the last separator, or after "X:".
size_t NameStart(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  if (separator != std::wstring::npos) {
    return separator + 1;
  }
  return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

}  // namespace

AtomicWriteStatus WriteFileAtomically(const std::u16string& path, std::span<const uint8_t> bytes) {
  try {
    std::wstring target(path.begin(), path.end());
    if (target.empty() || target.find(L'\0') != std::wstring::npos) {
      return AtomicWriteStatus::kInvalidPath;
    }
    {
      const std::wstring baseName = target.substr(NameStart(target));
      if (baseName.empty() || baseName == L"." || baseName == L"..") {
        return AtomicWriteStatus::kInvalidPath;
      }
    }

    const Existing existing = Inspect(target);
    switch (existing.kind) {
      case Existing::Kind::kNotAFile:
        return AtomicWriteStatus::kNotRegularFile;
      case Existing::Kind::kDanglingLink:
        return AtomicWriteStatus::kCreateFailed;
      case Existing::Kind::kFile:
        if (existing.links > 1) {
          return WriteInPlace(target, bytes);
        }
        if (!existing.finalPath.empty()) {
          target = existing.finalPath;
        }
        break;
      case Existing::Kind::kNothing:
        break;
    }
    const bool replacing = existing.kind == Existing::Kind::kFile;

    const size_t nameStart = NameStart(target);
    const std::wstring directory = target.substr(0, nameStart);
    const std::wstring baseName = target.substr(nameStart);
    // A plain path must stay within the system's limit; a "\\?\" path has no such limit here.
    const bool extendedPath = target.rfind(L"\\\\?\\", 0) == 0;
    const size_t longest = extendedPath ? 32767 : std::max(target.size(), kPlainPathLimit);

    TemporaryFile temporary;
    if (!temporary.Create(directory, baseName, longest)) {
      // No temporary beside the file (no right to create there, or no name that fits): the file
      // itself may still be writable.
      return replacing ? WriteInPlace(target, bytes) : AtomicWriteStatus::kCreateFailed;
    }
    if (!temporary.WriteAndFlush(bytes)) {
      return AtomicWriteStatus::kWriteFailed;
    }
    // The backup name differs from the temporary's only in its last letter, so it fits as well.
    std::wstring backupName = temporary.Name();
    backupName.back() = L'k';
    if (!temporary.MoveInto(target, replacing, backupName)) {
      // A file that cannot be replaced may still be writable (no right to delete it, or open
      // elsewhere without delete sharing): in place, whatever the error was.
      if (replacing) {
        temporary.Discard();
        return WriteInPlace(target, bytes);
      }
      return AtomicWriteStatus::kRenameFailed;
    }
    return AtomicWriteStatus::kOk;
  } catch (...) {
    return AtomicWriteStatus::kWriteFailed;  // out of memory, before anything was written
  }
}

std::optional<FileIdentity> IdentifyFile(const std::u16string& path) {
  try {
    const std::wstring name(path.begin(), path.end());
    if (name.empty() || name.find(L'\0') != std::wstring::npos) {
      return std::nullopt;
    }
    Handle file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.Valid() || !::GetFileInformationByHandle(file.Get(), &information)) {
      return std::nullopt;
    }
    // The change time where the file system keeps one, else the last write (100 ns units).
    FILE_BASIC_INFO basic{};
    uint64_t changed = 0;
    if (::GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof basic)) {
      changed = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    }
    if (changed == 0) {
      changed = (uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                information.ftLastWriteTime.dwLowDateTime;
    }
    return FileIdentity{information.dwVolumeSerialNumber,
                        (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow,
                        (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow,
                        changed};
  } catch (...) {
    return std::nullopt;
  }
}

std::string LastSystemErrorText() noexcept {
  try {
    const DWORD error = ::GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string wide;
    if (length != 0 && text != nullptr) {
      wide.assign(text, text + length);
      ::LocalFree(text);
    }
    while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r' || wide.back() == u'.')) {
      wide.pop_back();
    }
    return (wide.empty() ? std::string() : WideToUtf8(wide) + " ") + "(error " +
           std::to_string(error) + ")";
  } catch (...) {
    return {};
  }
}

}  // namespace velmora::platform
