// SPDX-License-Identifier: Apache-2.0
// The exit list on Windows: the runtime's __cxa_atexit with this module's handle. The mingw-w64
// runtime keeps one such list per module and runs it when the module is detached: at FreeLibrary,
// or at the process's exit, whichever comes first. Entries then run under the loader's lock, so an
// entry may only free memory: it must not join or wait for a thread, nor load a library.
//
// Threads: QueueAtExit may be called from any thread (the runtime guards its list); OnInitialThread
// reads only the system's thread list.
#include <windows.h>

// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include "platform/exit_list.h"

// The C++ runtime's exit list, with the module an entry belongs to.
extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* module);
}

namespace velmora::platform {
namespace {

// Creation time of a thread of this process; false when it cannot be read.
bool CreationTime(DWORD threadId, ULONGLONG& created) {
  const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr) {
    return false;
  }
  FILETIME creation{};
  FILETIME exit{};
  FILETIME kernel{};
  FILETIME user{};
  const bool read = ::GetThreadTimes(thread, &creation, &exit, &kernel, &user) != 0;
  ::CloseHandle(thread);
  created = (ULONGLONG{creation.dwHighDateTime} << 32) | creation.dwLowDateTime;
  return read;
}

}  // namespace

bool QueueAtExit(ExitFunction function, void* argument) {
  return __cxa_atexit(function, argument, &__dso_handle) == 0;
}

bool OnInitialThread() {
  // Windows names no initial thread: it is the process's oldest, if it is still running. Threads
  // the system itself starts for the process (the loader's workers) come later than it.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return false;
  }
  const DWORD process = ::GetCurrentProcessId();
  const DWORD self = ::GetCurrentThreadId();
  DWORD oldest = 0;
  ULONGLONG oldestTime = ~ULONGLONG{0};
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    ULONGLONG created = 0;
    if (entry.th32OwnerProcessID == process && CreationTime(entry.th32ThreadID, created) &&
        created < oldestTime) {
      oldest = entry.th32ThreadID;
      oldestTime = created;
    }
  }
  ::CloseHandle(snapshot);
  return oldest == self;
}

}  // namespace velmora::platform
