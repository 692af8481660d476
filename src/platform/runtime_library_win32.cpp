// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime_library.h"

#include <windows.h>

namespace velmora::platform {

void* FindRuntimeSymbol(const char* file, const char* symbol) noexcept {
  if (file == nullptr || symbol == nullptr) {
    return nullptr;
  }
  // The module is never freed (see the header); a second call finds it loaded and only counts
  // one more reference.
  HMODULE module = ::LoadLibraryA(file);
  return module != nullptr ? reinterpret_cast<void*>(::GetProcAddress(module, symbol)) : nullptr;
}

}  // namespace velmora::platform
