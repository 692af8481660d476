// SPDX-License-Identifier: Apache-2.0
// Shared libraries that are loaded only when a rarely used feature first needs them, so that they
// cost the host nothing at the library's load.
//
// Threads: any thread; the system's loader serialises the loads.
#pragma once

namespace velmora::platform {

// The address of `symbol` in the shared library `file` (a file name that the system's loader
// looks up, such as "libexample.so.1"), loading the library first if the process has not loaded
// it yet; null when the library or the symbol cannot be found. The library stays loaded for the
// rest of the process, so the address stays valid: nothing here ever unloads it. Do not call it
// from a load or unload of this library (the system's loader lock is held then).
void* FindRuntimeSymbol(const char* file, const char* symbol) noexcept;

}  // namespace velmora::platform
