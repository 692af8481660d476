// SPDX-License-Identifier: Apache-2.0
// The library's application object: it provides the toolkit application that the capture dialog
// runs in. A host with a Qt application of its own keeps it and the dialog runs in it; for a host
// without one, the first photograph makes one on its thread and it stays until the library is
// unloaded.
//
// Threads: every operation runs on the host's calling thread (photograph's), one call at a time;
// the destructor runs where the library is unloaded. No field is shared between threads.
#pragma once

#include "ui/dialog/gui_application.h"

namespace velmora {

class CVelmoraApp {
 public:
  CVelmoraApp();
  // Runs ExitInstance. The application made for a host without Qt has normally been released
  // already, by the exit entry its last dialog run queued; if not, it goes here with
  // m_guiApplication, which ends Qt's own threads and closes the display connection (see
  // ui::GuiApplication for an unload on another thread).
  ~CVelmoraApp();
  CVelmoraApp(const CVelmoraApp&) = delete;
  CVelmoraApp& operator=(const CVelmoraApp&) = delete;

  // Initialisation at load: nothing of its own to prepare; reports success.
  bool InitInstance();
  // Cleanup at unload; returns the exit code, 0.
  int ExitInstance();

  // The toolkit application for a dialog run on the calling thread: the host's, or one made here
  // at the first call. False when the dialog cannot be shown here: no display can be had, the
  // host's application cannot show widgets, or it lives on another thread.
  bool ProvideGuiApplication();
  // The application provider, for the scope of a dialog run.
  ui::GuiApplication& GuiApplication() { return m_guiApplication; }

 private:
  ui::GuiApplication m_guiApplication;
};

}  // namespace velmora
