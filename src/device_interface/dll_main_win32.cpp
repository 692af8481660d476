// SPDX-License-Identifier: Apache-2.0
// The DLL's entry point. The C runtime's DllMainCRTStartup runs the library's other static
// initialisers first and calls DllMain after them; the library's record of objects
// (library_objects.h) is not one of those initialisers but is made here, in storage of its own:
//  - the order of module state, application object and dialog object is the record's member order,
//    and the record is made after every namespace-scope object of the runtime and the library, so
//    each of the three may use those (and goes before they do);
//  - a constructor that throws fails the load (FALSE from process attach) instead of ending the
//    host inside the runtime's initialisers;
//  - when the process exits (process detach with lpReserved set) the system has already ended
//    every other thread, wherever it stood, possibly holding a lock of one of the three objects.
//    The record is then left as it is, memory and all, for the system to reclaim: destroying it
//    could wait for ever on such a lock. A namespace-scope object's destructor would run in both
//    cases, with no way to tell them apart.
// Process detach for FreeLibrary destroys the record, which only frees memory: every photograph
// call has joined the library's workers before it returned, so nothing is joined or waited for
// under the loader's lock. Each photograph call holds a reference to the module of its own, so a
// host that calls FreeLibrary on another thread during a run unloads the library only when the
// call gives that reference back, as its last act, after the run has ended
// (photograph_entry_win32.cpp). The threads library's own leftovers go last (see below).
//
// Thread attach and detach stay enabled (no DisableThreadLibraryCalls): DllMain ignores them, but
// the statically linked runtime frees each thread's thread_local storage and thread-specific data
// from its TLS callbacks at thread detach, which the system skips for a DLL that disabled them.
//
// Threads: the system calls DllMain under the loader's lock, one call at a time.
#include <pthread.h>
#include <windows.h>

#include <cstdlib>
#include <new>

#include "device_interface/library_objects.h"

namespace velmora {
namespace {

alignas(LibraryObjects) unsigned char g_storage[sizeof(LibraryObjects)];
// Set from the end of process attach to the start of process detach; written and read only under
// the loader's lock and by the exports, which run in between.
LibraryObjects* g_library = nullptr;

// This DLL's module, from process attach on.
HINSTANCE g_instance = nullptr;
// Set by process detach for FreeLibrary (not at the process's exit); DllMain runs before the
// runtime's exit list does.
bool g_freeLibrary = false;

}  // namespace

LibraryObjects& Library() {
  return *g_library;
}

}  // namespace velmora

// winpthreads, linked into this DLL with the rest of the runtime, keeps two things per loaded copy
// that FreeLibrary does not give back, because it frees them only at thread detach and never at
// process detach:
//  - the record it makes for a thread it did not start, on that thread's first pthread_self or
//    thread-specific value (the unloading thread always has one: the C++ runtime's exception state
//    lives in thread-specific storage, and the standard streams' last flush at unload reaches it),
//    with a duplicated thread handle and an event;
//  - the lock of its key table, made on first use with two semaphores, and its TLS slot.
// Each load and unload would leave four handles and a TLS slot behind. So the last entry of the
// exit list (queued first, by a constructor that runs before every other one) runs, at FreeLibrary
// only, winpthreads' own thread-detach callback for the unloading thread, then destroys the key
// lock and frees the TLS slot. scripts/build-windows-deps.sh makes the two variables visible to the
// linker; the callback is winpthreads' public TLS callback entry. Records of other host threads
// that called the library and still run at FreeLibrary stay; the library's own threads are
// winpthreads threads, whose records go when they are joined. Nothing here waits: the callback
// runs key destructors (the runtime's, which free memory) and closes handles.
extern "C" {
extern PIMAGE_TLS_CALLBACK __xl_f;
extern pthread_rwlock_t _pthread_key_lock;
extern DWORD _pthread_tls;
}

namespace {

void ReleaseThreadsLibrary() {
  if (!velmora::g_freeLibrary) {
    return;  // the process's exit: the system takes everything back itself
  }
  __xl_f(velmora::g_instance, DLL_THREAD_DETACH, nullptr);
  pthread_rwlock_destroy(&_pthread_key_lock);
  if (_pthread_tls != TLS_OUT_OF_INDEXES) {
    TlsFree(_pthread_tls);
    _pthread_tls = TLS_OUT_OF_INDEXES;
  }
}

// Priority 101 runs before the constructors of every other priority, including the runtime's,
// so the entry queued here runs after all of theirs at unload.
__attribute__((constructor(101))) void QueueThreadsLibraryRelease() {
  std::atexit(&ReleaseThreadsLibrary);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      velmora::g_instance = instance;
      try {
        velmora::g_library = new (velmora::g_storage) velmora::LibraryObjects();
      } catch (...) {
        return FALSE;
      }
      return TRUE;
    case DLL_PROCESS_DETACH:
      velmora::g_freeLibrary = reserved == nullptr;
      // A failed attach also gets a detach, with nothing made.
      if (reserved == nullptr && velmora::g_library != nullptr) {
        velmora::LibraryObjects* const library = velmora::g_library;
        velmora::g_library = nullptr;
        library->~LibraryObjects();
      }
      return TRUE;
    default:
      return TRUE;
  }
}
