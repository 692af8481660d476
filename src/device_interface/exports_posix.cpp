// SPDX-License-Identifier: Apache-2.0
// The exports that differ on ELF systems (libvelmora.so): photograph, which runs the call on the
// caller's thread as it is (Windows' holds its module for the call: photograph_entry_win32.cpp).
// The second names are the first names' symbols under another name, made by the linker
// (CMakeLists.txt), as the .def file makes them on Windows.
//
// Threads: the host's calling thread.
#include "device_interface/photograph_call.h"
#include "velmora/velmora.h"

extern "C" {

VELMORA_API int32_t VELMORA_CALL photograph(const char* path, int32_t /*reserved*/) {
  velmora::PhotographCall(path, nullptr, nullptr);
  return 0;
}

}  // extern "C"
