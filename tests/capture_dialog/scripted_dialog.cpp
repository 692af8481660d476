// SPDX-License-Identifier: Apache-2.0
// A dialog layer for the dialog core's tests where the build's own layer opens no window (Windows
// until its dialog comes): ui/dialog/dialog_window.h implemented without a toolkit, together with
// the driver of dialog_driver.h. A run builds its controls from the template (the first static
// control is the preview, with a surface of its client size), calls the init handler, then runs
// the armed script as its event loop: clicks call the command handlers of enabled controls, keys
// go through the pre-translation with the virtual keys the Qt layer gives (system keys while Alt
// is held), Escape is the cancel command, the close box the close command, and posted tasks run
// between the script's steps, in posting order. A run goes on after its script's last step, as a
// modal loop does, until the dialog ends it; after 10 s more that is a failure. The handles are
// the library's own (ui/dialog/dialog_window.cpp) over the window state below, whose window exists
// for the whole run, as the Qt layer's does until its run returns.
//
// Threads: everything runs on the thread of the run, as with a real layer; the preview surface is
// also reached from the frame thread through its own guards, and the post target from the
// posting threads through its own (ui/dialog/window_state.h).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "core/preview_surface.h"
#include "dialog_driver.h"
#include "resources/dialog_template.h"
#include "ui/dialog/dialog_window.h"
#include "ui/dialog/window_state.h"

namespace velmora::ui {

namespace {

// The surface of the preview control. Nothing paints it: a delivery only counts.
class ScriptedPreviewSurface final : public PreviewSurface {
 public:
  ScriptedPreviewSurface(int32_t width, int32_t height) : PreviewSurface(width, height, nullptr) {}
};

// The run's window: its controls, the focus, and how the run ended. End keeps the last result
// given, as the Qt layer's does.
class ScriptedWindowState final : public detail::WindowState {
 public:
  struct Control {
    resources::ControlKind kind = resources::ControlKind::kStaticText;
    bool enabled = true;
    bool tabStop = false;
  };

  const DialogMessageMap* messages = nullptr;
  std::map<int32_t, Control> controls;
  int32_t focusId = 0;  // 0: the dialog window itself
  bool ended = false;
  int32_t result = kDialogCancel;

  // The state lives exactly as long as the run's window.
  bool HasWindow() const override { return true; }
  bool HasControl(int32_t id) const override { return controls.count(id) != 0; }
  void EnableControl(int32_t id, bool enable) override {
    controls[id].enabled = enable;
    if (!enable && focusId == id) {
      focusId = 0;  // a disabled control gives its focus back to the window
    }
  }
  void FocusWindow() override { focusId = 0; }
  void End(int32_t value) override {
    ended = true;
    result = value;
  }

  void Close() {
    if (messages->onClose) {
      Dispatch(messages->onClose);
    } else {
      End(kDialogCancel);
    }
  }

  void Cancel() {
    if (messages->onCancel) {
      Dispatch(messages->onCancel);
    } else {
      End(kDialogCancel);
    }
  }
};

// How long a run may go on after its script's last step before the driver closes it.
constexpr std::chrono::milliseconds kEndBound{10000};

// The run under way, if any.
std::shared_ptr<ScriptedWindowState> g_running;
// The script the next run plays.
velmora::testing::RunScript* g_armed = nullptr;

}  // namespace

int32_t RunModalDialog(const resources::DialogTemplate& dialog, const DialogMessageMap& messages) {
  if (g_running) {
    return kDialogFailed;  // one run at a time, as on one GUI thread
  }
  auto state = std::make_shared<ScriptedWindowState>();
  state->messages = &messages;
  state->post->Open([] { return true; });  // the loop below looks for posted tasks itself
  for (const resources::ControlTemplate& control : dialog.controls) {
    state->controls[control.id] = {control.kind, !control.startsDisabled, control.tabStop};
    if (control.kind == resources::ControlKind::kStaticText && !state->previewSurface) {
      // The client area: a bordered control loses one pixel on each side to its frame.
      const resources::PixelRect rect = resources::ControlPixelRect(dialog, control);
      const int32_t inset = control.border ? 2 : 0;
      state->previewSurface =
          std::make_shared<ScriptedPreviewSurface>(rect.width - inset, rect.height - inset);
      state->previewId = control.id;
    }
  }
  g_running = state;
  velmora::testing::RunScript* const script = std::exchange(g_armed, nullptr);
  int32_t initResult = 1;
  if (messages.onInitDialog) {
    state->Dispatch([&] { initResult = messages.onInitDialog(state->Handle()); });
  }
  if (initResult != 0 && !state->ended) {
    for (const resources::ControlTemplate& control : dialog.controls) {
      if (control.tabStop && state->controls[control.id].enabled) {
        state->focusId = control.id;
        break;
      }
    }
  }
  // The event loop: posted tasks and the script's steps until the run ends. A run its script has
  // not ended may still end by itself (a posted task of the dialog's); one that has not within
  // the bound is a failure, and gets the close command.
  std::optional<std::chrono::steady_clock::time_point> idleDeadline;
  while (!state->ended) {
    if (state->RunPostedTasks() || state->ended) {
      continue;
    }
    if (script != nullptr && !script->Finished()) {
      if (!script->RunStep()) {
        std::this_thread::yield();  // a condition not met yet: poll it again
      }
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!idleDeadline) {
      idleDeadline = now + kEndBound;
    } else if (now >= *idleDeadline) {
      ADD_FAILURE() << "the run did not end within " << kEndBound.count()
                    << " ms of its script's last step";
      state->Close();
      if (!state->ended) {
        state->End(kDialogCancel);
      }
      break;
    }
    std::this_thread::yield();
  }
  // Tasks still queued when the window goes are dropped, and later posts refused.
  state->post->Close();
  if (state->previewSurface) {
    state->previewSurface->Detach();
  }
  g_running.reset();
  return state->result;
}

}  // namespace velmora::ui

namespace velmora::testing {

namespace {

uint32_t VirtualKey(Key key) {
  switch (key) {
    case Key::kLeft:
      return ui::kVirtualKeyLeft;
    case Key::kRight:
      return ui::kVirtualKeyRight;
    case Key::kUp:
      return ui::kVirtualKeyUp;
    case Key::kDown:
      return ui::kVirtualKeyDown;
    case Key::kF10:
      return 0x79;
    case Key::kF11:
      return ui::kVirtualKeyF11;
    case Key::kF12:
      return ui::kVirtualKeyF12;
    case Key::kA:
      return 0x41;
    case Key::kSpace:
      return 0x20;
    case Key::kEscape:
      return 0x1B;
    case Key::kReturn:
    case Key::kEnter:
      return 0x0D;
    case Key::kAlt:
      return 0x12;
  }
  return 0;
}

}  // namespace

bool DialogRunning() {
  return ui::g_running && !ui::g_running->ended;
}

bool ControlEnabled(int32_t id) {
  if (!DialogRunning()) {
    return false;
  }
  const auto control = ui::g_running->controls.find(id);
  return control != ui::g_running->controls.end() && control->second.enabled;
}

void ClickControl(int32_t id) {
  if (!ControlEnabled(id)) {
    return;
  }
  const auto state = ui::g_running;
  for (const ui::DialogMessageMap::Command& command : state->messages->commands) {
    if (command.controlId == id && command.handler) {
      state->Dispatch(command.handler);
      return;
    }
  }
}

void SendKey(Key key, KeyAction action, bool autoRepeat, unsigned modifiers) {
  if (!DialogRunning()) {
    return;
  }
  const auto state = ui::g_running;
  const bool pressed = action == KeyAction::kPress;
  // Held keys repeat key-downs only, as the keyboard reports them to a dialog.
  if (!pressed && autoRepeat) {
    return;
  }
  ui::WindowMessage message;
  const bool systemKey = (modifiers & kAltHeld) != 0 || key == Key::kAlt;
  if (systemKey) {
    message.message = pressed ? ui::kMessageSysKeyDown : ui::kMessageSysKeyUp;
  } else {
    message.message = pressed ? ui::kMessageKeyDown : ui::kMessageKeyUp;
  }
  message.virtualKey = VirtualKey(key);
  message.autoRepeat = autoRepeat;
  message.controlId = state->focusId;
  int32_t consumed = 0;
  if (state->messages->preTranslateMessage) {
    state->Dispatch([&] { consumed = state->messages->preTranslateMessage(message); });
  }
  // The dialog's own handling of what was not consumed: Escape is the cancel command; Enter
  // presses no default button, since the template has none.
  if (consumed == 0 && pressed && !systemKey && key == Key::kEscape && !state->ended) {
    state->Cancel();
  }
}

void TypeKey(Key key) {
  SendKey(key, KeyAction::kPress);
  SendKey(key, KeyAction::kRelease);
}

void CloseBox() {
  if (DialogRunning()) {
    ui::g_running->Close();
  }
}

bool DialogHasFocus() {
  return DialogRunning() && ui::g_running->focusId == 0;
}

void EndRunWithoutCommand() {
  if (DialogRunning()) {
    ui::g_running->End(ui::kDialogCancel);  // what a run gives that no handler ended
  }
}

struct RunScript::Context {};

RunScript::RunScript() = default;
RunScript::~RunScript() {
  if (ui::g_armed == this) {
    ui::g_armed = nullptr;
  }
}

void RunScript::Arm() {
  m_next = 0;
  m_waiting = false;
  ui::g_armed = this;
}

void RunScript::RunNext() {
  while (RunStep()) {
  }
}

}  // namespace velmora::testing
