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
// under the loader's lock.
//
// Thread attach and detach stay enabled (no DisableThreadLibraryCalls): DllMain ignores them, but
// the statically linked runtime frees each thread's thread_local storage and thread-specific data
// from its TLS callbacks at thread detach, which the system skips for a DLL that disabled them.
//
// Threads: the system calls DllMain under the loader's lock, one call at a time.
#include <windows.h>

#include <new>

#include "device_interface/library_objects.h"

namespace velmora {
namespace {

alignas(LibraryObjects) unsigned char g_storage[sizeof(LibraryObjects)];
// Set from the end of process attach to the start of process detach; written and read only under
// the loader's lock and by the exports, which run in between.
LibraryObjects* g_library = nullptr;

}  // namespace

LibraryObjects& Library() {
  return *g_library;
}

}  // namespace velmora

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      try {
        velmora::g_library = new (velmora::g_storage) velmora::LibraryObjects();
      } catch (...) {
        return FALSE;
      }
      return TRUE;
    case DLL_PROCESS_DETACH:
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
