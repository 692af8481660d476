// SPDX-License-Identifier: Apache-2.0
#include "platform/exit_list.h"

#include <unistd.h>

// The C++ runtime's exit list, with the module an entry belongs to.
extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* module);
}

namespace velmora::platform {

bool QueueAtExit(ExitFunction function, void* argument) {
  // Bound to this module, so that unloading the library runs the entry as well (and the exit list
  // keeps no entry into unloaded code). Named explicitly: some runtimes (the thread sanitizer's)
  // take plain atexit entries out of their module's unload.
  return __cxa_atexit(function, argument, &__dso_handle) == 0;
}

bool OnInitialThread() {
  return gettid() == getpid();
}

}  // namespace velmora::platform
