// SPDX-License-Identifier: Apache-2.0
// The library's objects on Linux: one namespace-scope record, made by the loader's initialisers at
// load and destroyed by its finalisers at unload (see library_objects.h).
#include "device_interface/library_objects.h"

namespace velmora {
namespace {
LibraryObjects g_library;
}  // namespace

LibraryObjects& Library() {
  return g_library;
}

}  // namespace velmora
