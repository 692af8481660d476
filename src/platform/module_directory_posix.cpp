#include "platform/module_directory.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>

#include "platform/text_conversion.h"

namespace velmora::platform {

std::u16string ModuleDirectory(const void* addressInModule) {
  Dl_info info{};
  if (dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  // dli_fname is the name the module was loaded under, possibly relative: resolve it.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(info.dli_fname, nullptr), &free);
  std::string path = resolved ? resolved.get() : info.dli_fname;
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return {};
  }
  path.resize(slash == 0 ? 1 : slash);
  return SystemCodePageToWide(path);
}

namespace {
// A symbol of this module, for dladdr.
void LibraryAnchor() {}
}  // namespace

std::u16string LibraryDirectory() {
  return ModuleDirectory(reinterpret_cast<const void*>(&LibraryAnchor));
}

}  // namespace velmora::platform
