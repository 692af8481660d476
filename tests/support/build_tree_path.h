// SPDX-License-Identifier: Apache-2.0
// Files and directories of the source and build trees that a test program uses (the library, the
// helper programs, scripts and reference files). The build gives each as its path relative to the
// program's own directory (cmake/VelmoraBuildTreePaths.cmake); this turns it into an absolute path
// at run time. So no compile command holds the checkout's absolute path (a clone elsewhere compiles
// to the same objects and finds them in the compiler cache), and the programs run from any working
// directory, under ctest, by hand, under Wine, and in a guest that mounts both trees at their own
// paths.
//
// Threads: any thread may call it; nothing is shared between calls.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/module_directory.h"

namespace velmora::testing {

// `relative` ('/' between its components) from the directory of the running program; empty when
// that directory cannot be found.
inline std::filesystem::path BuildTreePath(std::string_view relative) {
  // An address inside the program itself: this function, which only programs include.
  const std::filesystem::path directory =
      platform::ModuleDirectoryPath(reinterpret_cast<const void*>(&BuildTreePath));
  if (directory.empty()) {
    return {};
  }
  return (directory / std::filesystem::path(relative).make_preferred()).lexically_normal();
}

}  // namespace velmora::testing
