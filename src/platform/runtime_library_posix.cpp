// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime_library.h"

#include <dlfcn.h>

namespace velmora::platform {

void* FindRuntimeSymbol(const char* file, const char* symbol) noexcept {
  if (file == nullptr || symbol == nullptr) {
    return nullptr;
  }
  // Local: the library's symbols do not join the process's global scope, where they could take
  // the place of the host's own. The handle is never closed (see the header); a second call
  // finds the library loaded and only counts one more reference.
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  return library != nullptr ? dlsym(library, symbol) : nullptr;
}

}  // namespace velmora::platform
