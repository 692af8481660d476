// Where the library file itself lives (not the host's program).
#pragma once

#include <string>

namespace velmora::platform {

// Directory of the loaded module that contains `addressInModule` (any function or object of that
// module), without a trailing separator. Empty when the module cannot be found.
std::u16string ModuleDirectory(const void* addressInModule);

// Directory of the module that contains this library.
std::u16string LibraryDirectory();

}  // namespace velmora::platform
