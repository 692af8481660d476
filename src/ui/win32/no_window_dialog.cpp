// The dialog layer of a build without windows (Windows until its Win32 dialog comes): no
// application can show a dialog, so no run makes a window. Handles are those of a window that is
// gone (ui/dialog/dialog_window.h): their operations do nothing and their queries answer "no
// window".
//
// Threads: only the count of open runs is shared (an atomic, read by RunOpen on any thread);
// nothing else here keeps state.
#include <atomic>

#include "ui/dialog/dialog_window.h"
#include "ui/dialog/gui_application.h"

namespace velmora::ui {

namespace detail {
struct WindowState {};
}  // namespace detail

bool DialogControl::IsWindow() const {
  return false;
}
void DialogControl::EnableWindow(bool /*enable*/) {}
std::shared_ptr<PreviewSurface> DialogControl::Surface() const {
  return nullptr;
}

bool DialogWindow::IsWindow() const {
  return false;
}
DialogControl DialogWindow::Control(int32_t /*id*/) const {
  return DialogControl();
}
void DialogWindow::EndDialog(int32_t /*result*/) {}
void DialogWindow::SetFocus() {}

int32_t RunModalDialog(const resources::DialogTemplate& /*dialog*/,
                       const DialogMessageMap& /*messages*/) {
  return kDialogFailed;
}

namespace {

// Runs open in the process (see RunScope). No run opens here, as Ensure never succeeds; the count
// keeps RunOpen's meaning for the code above.
std::atomic<int> g_runsOpen{0};

}  // namespace

struct GuiApplication::Owned {};
struct GuiApplication::RunScope::LoopQueue {};

// No owner thread to record: no application is ever made here. (Asking for the calling thread's
// id at load would make the threads library keep a record of the loading thread.)
GuiApplication::GuiApplication() = default;
GuiApplication::~GuiApplication() = default;

bool GuiApplication::Ensure() {
  return false;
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

bool GuiPlatformCanStart(std::string* refusal) {
  if (refusal != nullptr) {
    *refusal = "this build has no dialog layer yet";
  }
  return false;
}
bool GuiApplicationUsable() {
  return false;
}

}  // namespace velmora::ui
