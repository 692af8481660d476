// SPDX-License-Identifier: Apache-2.0
// The application object of the Win32 dialog layer. Win32 needs none: every thread can make
// windows and run a dialog's loop, so Ensure always succeeds and there is nothing to release. Only
// the count of open runs is kept, for RunOpen.
//
// Threads: the count is an atomic, changed by RunScope on the GUI thread and read by RunOpen on
// any thread; nothing else here keeps state.
#include "ui/dialog/gui_application.h"

#include <atomic>

namespace velmora::ui {

namespace {

std::atomic<int> g_runsOpen{0};

}  // namespace

struct GuiApplication::Owned {};
struct GuiApplication::RunScope::LoopQueue {};

// No owner thread to record: Win32 has no application object. (Asking for the calling thread's id
// at load would make the threads library keep a record of the loading thread.)
GuiApplication::GuiApplication() = default;
GuiApplication::~GuiApplication() = default;

bool GuiApplication::Ensure() {
  return true;
}
void GuiApplication::Release() {}
void GuiApplication::QueueReleaseBehindRun() {}

GuiApplication::RunScope::RunScope(GuiApplication& application, void (* /*atExitInsideRun*/)(void*))
    : m_application(application) {
  g_runsOpen.fetch_add(1);
}
GuiApplication::RunScope::~RunScope() {
  g_runsOpen.fetch_sub(1);
}
bool GuiApplication::RunOpen() {
  return g_runsOpen.load() > 0;
}

bool GuiApplicationUsable() {
  return true;
}

}  // namespace velmora::ui
