// SPDX-License-Identifier: Apache-2.0
// The library's directory on Windows, and reading the files beside it. The directory is the file
// name of the module that holds a given address (the DLL itself, not the host's program) without
// its last component, read into a buffer that grows until the name fits, so a directory past
// MAX_PATH is found whole. Paths are UTF-16, the system's own names: a file name joins a directory
// unconverted.
//
// Threads: any thread may call every function here; nothing is shared between calls.
#include "platform/module_directory.h"

#include <windows.h>

#include <string>

namespace velmora::platform {
namespace {

// The longest name the system gives back: UNICODE_STRING's limit, in wide characters.
constexpr DWORD kLongestPath = 32767;

// An object of this module, for GetModuleHandleExW.
const char kLibraryAnchor = 0;

// The file name of `module`; empty when the system gives none.
std::wstring ModuleFileName(HMODULE module) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(name.size());
    const DWORD length = ::GetModuleFileNameW(module, name.data(), size);
    if (length == 0) {
      return {};
    }
    if (length < size) {
      name.resize(length);
      return name;
    }
    // Truncated (the length is then the buffer's size, with or without a terminator).
    if (size > kLongestPath) {
      return {};
    }
    name.resize(size * 2);
  }
}

// Closes a handle once.
class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (Valid()) {
      ::CloseHandle(m_handle);
    }
  }
  bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

}  // namespace

NativePath ModuleDirectoryPath(const void* addressInModule) {
  try {
    HMODULE module = nullptr;
    // The address names the module; its reference count is left alone, so there is nothing to free.
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(addressInModule), &module)) {
      return {};
    }
    std::wstring path = ModuleFileName(module);
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
      return {};
    }
    // As PathRemoveFileSpecW does: a module in a drive's root keeps the root's separator ("C:\"),
    // every other directory loses its trailing one.
    const bool driveRoot = separator == 2 && path[1] == L':';
    path.resize(driveRoot ? separator + 1 : separator);
    return NativePath(std::move(path));
  } catch (...) {
    return {};
  }
}

NativePath LibraryDirectoryPath() {
  return ModuleDirectoryPath(&kLibraryAnchor);
}

std::u16string ModuleDirectory(const void* addressInModule) {
  try {
    const NativePath directory = ModuleDirectoryPath(addressInModule);
    const std::wstring& name = directory.native();
    return std::u16string(name.begin(), name.end());
  } catch (...) {
    return {};
  }
}

NativePath JoinFileName(const NativePath& directory, std::u16string_view name) {
  try {
    if (directory.empty() || name.empty()) {
      return {};
    }
    std::wstring joined = directory.native();
    if (joined.back() != L'\\' && joined.back() != L'/') {
      joined.push_back(L'\\');
    }
    joined.append(name.begin(), name.end());
    return NativePath(std::move(joined));
  } catch (...) {
    return {};
  }
}

std::optional<std::vector<uint8_t>> ReadFileHead(const NativePath& path, size_t maxBytes) {
  try {
    const std::wstring& name = path.native();
    if (name.empty() || name.find(L'\0') != std::wstring::npos) {
      return std::nullopt;
    }
    // A directory cannot be opened without backup semantics; a device or pipe is refused by its
    // type before anything is read from it.
    const Handle file(::CreateFileW(name.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() || ::GetFileType(file.Get()) != FILE_TYPE_DISK) {
      return std::nullopt;
    }
    std::vector<uint8_t> bytes(maxBytes);
    size_t done = 0;
    while (done < maxBytes) {
      const DWORD chunk =
          static_cast<DWORD>(maxBytes - done < (1u << 30) ? maxBytes - done : 1u << 30);
      DWORD got = 0;
      if (!::ReadFile(file.Get(), bytes.data() + done, chunk, &got, nullptr)) {
        return std::nullopt;
      }
      if (got == 0) {
        break;
      }
      done += got;
    }
    bytes.resize(done);
    return bytes;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velmora::platform
