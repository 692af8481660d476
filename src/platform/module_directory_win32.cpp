// The library's directory on Windows: the file name of the module that holds a given address (the
// DLL itself, not the host's program), without its last component. The name is read into a buffer
// that grows until it fits, so a directory past MAX_PATH is found whole.
#include <windows.h>

#include <string>

#include "platform/module_directory.h"

namespace velmora::platform {
namespace {

// The longest name the system gives back: UNICODE_STRING's limit, in wide characters.
constexpr DWORD kLongestPath = 32767;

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

}  // namespace

std::u16string ModuleDirectory(const void* addressInModule) {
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
    return std::u16string(path.begin(), path.end());
  } catch (...) {
    return {};
  }
}

namespace {
// An object of this module, for GetModuleHandleExW.
const char kLibraryAnchor = 0;
}  // namespace

std::u16string LibraryDirectory() {
  return ModuleDirectory(&kLibraryAnchor);
}

}  // namespace velmora::platform
