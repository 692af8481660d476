// SPDX-License-Identifier: Apache-2.0
// The modal dialog layer, with a toolkit-free interface: a dialog template (from src/resources)
// plus a message map of handlers is run modally on the calling thread, and the handlers reach the
// run's window and controls through handles that turn inert once the window is gone. The handles
// are implemented once (dialog_window.cpp) over the window state each toolkit's layer gives them
// (window_state.h); the toolkit's layer (ui/qt/dialog, ui/win32/dialog) makes and runs the window.
//
// Threads: everything here runs on the GUI thread, the thread that calls RunModalDialog, except
// where a comment says otherwise. A handle may be kept after its run: its operations then do
// nothing and its queries answer "no window".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "resources/dialog_template.h"

namespace velmora::ui {

class PreviewSurface;

namespace detail {
class WindowState;  // lives as long as the run's window, in window_state.h
class PostTarget;   // the window as the posted tasks reach it, in window_state.h
}  // namespace detail

// Results of a run, as a dialog's confirm and cancel commands give them.
inline constexpr int32_t kDialogOk = 1;
inline constexpr int32_t kDialogCancel = 2;
// RunModalDialog could not make its window (no usable GUI, wrong thread).
inline constexpr int32_t kDialogFailed = -1;

// Keyboard messages as the dialog's pre-translation sees them, with virtual-key codes. A key
// pressed or released while Alt is held, and Alt itself, arrive as system-key messages (as a Win32
// window receives them: WM_SYSKEYDOWN, WM_SYSKEYUP), never as plain key messages.
inline constexpr uint32_t kMessageKeyDown = 0x0100;
inline constexpr uint32_t kMessageKeyUp = 0x0101;
inline constexpr uint32_t kMessageSysKeyDown = 0x0104;
inline constexpr uint32_t kMessageSysKeyUp = 0x0105;

inline constexpr uint32_t kVirtualKeyLeft = 0x25;
inline constexpr uint32_t kVirtualKeyUp = 0x26;
inline constexpr uint32_t kVirtualKeyRight = 0x27;
inline constexpr uint32_t kVirtualKeyDown = 0x28;
inline constexpr uint32_t kVirtualKeyF11 = 0x7A;
inline constexpr uint32_t kVirtualKeyF12 = 0x7B;

struct WindowMessage {
  uint32_t message = 0;  // kMessageKeyDown, kMessageKeyUp, kMessageSysKeyDown or kMessageSysKeyUp
  uint32_t virtualKey = 0;  // 0 for a key without a virtual-key code
  bool autoRepeat = false;  // a key-down produced by holding the key
  int32_t controlId = 0;    // the control the message is for; 0 for the dialog window itself
};

// A control of the run's window, bound by its id.
class DialogControl {
 public:
  DialogControl() = default;

  // True while the window it belongs to exists.
  bool IsWindow() const;
  void EnableWindow(bool enable);
  // The drawing surface of a preview control (the control that shows the live picture); null for
  // other controls and once the window is gone.
  std::shared_ptr<PreviewSurface> Surface() const;

 private:
  friend class DialogWindow;
  DialogControl(std::weak_ptr<detail::WindowState> window, int32_t id)
      : m_window(std::move(window)), m_id(id) {}

  std::weak_ptr<detail::WindowState> m_window;
  int32_t m_id = 0;
};

// Hands tasks to the GUI thread of one run's window, from any thread: a task posted while the
// window exists runs later on the GUI thread, inside the run's modal loop and in posting order (an
// exception from it ends the run as failed, as from a handler); a task posted once the window is
// gone, or still queued when it goes, is dropped without running. A default-made poster drops
// everything.
class DialogPoster {
 public:
  DialogPoster() = default;
  // Any thread; never throws. False when the task was dropped (no window, or no memory).
  bool Post(std::function<void()> task) const noexcept;

 private:
  friend class DialogWindow;
  explicit DialogPoster(std::shared_ptr<detail::PostTarget> target) : m_target(std::move(target)) {}

  std::shared_ptr<detail::PostTarget> m_target;
};

// The dialog window of one run.
class DialogWindow {
 public:
  DialogWindow() = default;

  bool IsWindow() const;
  // Binds a control of this window by id (an unbound handle for an unknown id).
  DialogControl Control(int32_t id) const;
  // Ends the run with `result` once the current handler returns.
  void EndDialog(int32_t result);
  // Gives the keyboard focus to the dialog window itself.
  void SetFocus();
  // A poster for this window (one that drops everything once the window is gone).
  DialogPoster Poster() const;

 private:
  friend class detail::WindowState;
  explicit DialogWindow(std::weak_ptr<detail::WindowState> window) : m_window(std::move(window)) {}

  std::weak_ptr<detail::WindowState> m_window;
};

// What a dialog does with its messages. Empty entries get the default handling.
struct DialogMessageMap {
  // After the window and its controls exist, before it is shown. The result is the start-up's
  // (non-zero: the first tab-stop control gets the keyboard focus).
  std::function<int32_t(DialogWindow window)> onInitDialog;
  // The window's close command (close box, system menu). Default: end with kDialogCancel.
  std::function<void()> onClose;
  // The dialog's cancel command (the Escape key). Default: end with kDialogCancel.
  std::function<void()> onCancel;
  // Clicks, by control id.
  struct Command {
    int32_t controlId = 0;
    std::function<void()> handler;
  };
  std::vector<Command> commands;
  // Sees every keyboard message for the dialog or one of its controls before it is dispatched. A
  // non-zero result consumes the message.
  std::function<int32_t(const WindowMessage& message)> preTranslateMessage;
};

// Creates the window from `dialog`, runs it modally on the calling thread and returns the result
// given to EndDialog, or kDialogFailed when no window can be made: there must be a Qt application
// object that can show widgets on the calling thread (see GuiApplication). Handlers run inside; an
// exception thrown by a handler ends the run with kDialogFailed. Never throws.
int32_t RunModalDialog(const resources::DialogTemplate& dialog, const DialogMessageMap& messages);

}  // namespace velmora::ui
