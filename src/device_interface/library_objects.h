// SPDX-License-Identifier: Apache-2.0
// The objects that live while the library is loaded: the module state, the application object and
// the one capture dialog object. They are members of one record, so they are constructed in that
// order and destroyed in the reverse one wherever the record is made. Exactly one record exists
// from the library's load to its unload:
//  - Linux: a namespace-scope object of library_objects_posix.cpp, made and destroyed by the
//    loader's initialisers and finalisers (dlopen and dlclose, or the process's start and exit);
//  - Windows: made in DllMain's process attach and destroyed in its process detach for
//    FreeLibrary (dll_main_win32.cpp), and left alone when the process exits.
// The record's constructors and destructors run under the loader's lock on both systems: they may
// only make and free memory. They start no thread, join or wait for none, and load no library.
//
// Threads: the exports reach the record from the host's calling thread; its members say which of
// their operations other threads call.
#pragma once

#include "capture_dialog/main_form.h"
#include "device_interface/module_state.h"
#include "device_interface/velmora_app.h"
#include "platform/diagnostic_outputs.h"

namespace velmora {

// The system's diagnostic outputs (the debug output on Windows, local timestamps for the log) from
// the library's load to its unload; first, so that the other objects' lines reach them too.
struct DiagnosticRouting {
  DiagnosticRouting() noexcept { SetDiagnosticPlatform(platform::DiagnosticOutputs()); }
  ~DiagnosticRouting() { SetDiagnosticPlatform({}); }
  DiagnosticRouting(const DiagnosticRouting&) = delete;
  DiagnosticRouting& operator=(const DiagnosticRouting&) = delete;
};

struct LibraryObjects {
  DiagnosticRouting diagnosticRouting;
  ModuleState moduleState;
  CVelmoraApp application;
  CMainForm mainForm;
};

// The library's one record. Valid from the end of the library's load to the start of its unload,
// which covers every call of an export.
LibraryObjects& Library();

}  // namespace velmora
