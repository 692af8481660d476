// SPDX-License-Identifier: Apache-2.0
#include "platform/environment.h"

#include <windows.h>

#include <new>
#include <string>

#include "platform/text_conversion.h"

namespace velmora::platform {

std::optional<std::string> EnvironmentVariable(const char* name) {
  if (name == nullptr) {
    return std::nullopt;
  }
  try {
    std::wstring wideName;
    for (const char* c = name; *c != '\0'; ++c) {
      wideName.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    std::wstring value(64, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
      if (length == 0) {
        // Unset, or set to the empty string (the call then succeeds with 0).
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
          return std::nullopt;
        }
        return std::string();
      }
      if (length < value.size()) {
        value.resize(length);
        return WideToSystemCodePage(
            std::u16string(reinterpret_cast<const char16_t*>(value.data()), value.size()));
      }
      // Too small: `length` is the size needed, terminator included. The value may grow in
      // between, hence a few attempts.
      value.assign(length, L'\0');
    }
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

}  // namespace velmora::platform
