// SPDX-License-Identifier: Apache-2.0
// The modal dialog layer over the Win32 dialog manager. A run makes its window from the dialog
// template resource of the same id in the module that holds this code (Velmora.dll in the
// library; a test program that links the layer holds its own copy): the dialog manager turns the
// template's dialog units into pixels with its font's base units, and gives the dialog its
// keyboard interface (Tab and the arrows move the focus, Enter clicks the focused button). A
// template made with the host program's instance is not found there (error 1812).
//
// The run is modal the way the framework's own modal loop is: the window is made modeless, the
// owner (the calling thread's active window, if it has one) is disabled, and a message loop on
// the calling thread hands every keyboard message for the dialog or one of its controls to the
// map's pre-translation before IsDialogMessageW and dispatching see it. A plain DialogBoxParamW
// would keep the arrow keys and F11/F12 from the dialog for good.
//
// Commands, as the other toolkit's layer handles them:
//   - the clicks of the map's controls go to their handlers;
//   - the close box and the system menu's close command (WM_CLOSE) go to onClose;
//   - IDCANCEL (Escape) goes to onCancel;
//   - IDOK is ignored: the template has no default button, but the dialog manager still sends it
//     for Enter on a control that is not a button (the preview). Only the map's handlers end a
//     run, so no command ends it while the camera streams;
//   - a dialog that someone else ends or hides (the host's EndDialog or ShowWindow(SW_HIDE) on a
//     window it found, from any of its threads or from a hook) is closed as by the close box: the
//     map's onClose runs, and the run ends with the cancel result even if that handler does not
//     end it. Both reach the window as a position change that hides it (EndDialog hides with
//     SetWindowPos); the loop is woken and does the closing, outside the system's call. A dialog
//     hidden with its owner (the owner minimised: WM_SHOWWINDOW with SW_PARENTCLOSING) is shown
//     again with it and goes on.
//
// Threads: everything here runs on the thread that calls RunModalDialog (the GUI thread), except
// the preview surface's presents, which run on the frame thread
// (ui/win32/drawing/preview_surface.h), and DialogPoster::Post, which any thread may call (a posted
// window message wakes the GUI thread, whose dialog procedure runs the tasks; the post target
// guards its queue itself, ui/dialog/window_state.h). Handles kept after their run turn inert.
#include "ui/dialog/dialog_window.h"

#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "ui/dialog/gui_application.h"
#include "ui/dialog/window_state.h"
#include "ui/win32/drawing/preview_surface.h"

namespace velmora::ui {

namespace {

// An object of this module, to find the module that holds the dialog layer (and its template).
const char kModuleAnchor = 0;

HMODULE ThisModule() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module)) {
    return nullptr;
  }
  return module;
}

// Posted to the dialog when a task waits in its post target (DialogPoster); the dialog procedure
// then runs every task queued.
constexpr UINT kRunPostedTasks = WM_APP + 0x51;

// What the handles of a run reach; owned by RunModalDialog for the run's duration. The window
// handle is cleared when the window is destroyed.
//
// Threads: GUI thread (the posters reach only `post`).
class Win32WindowState final : public detail::WindowState {
 public:
  const DialogMessageMap* messages = nullptr;
  HWND dialog = nullptr;
  bool ended = false;
  int32_t result = kDialogCancel;
  // Set when someone else hid the window while the run went on; the loop then closes the run.
  bool hiddenByOther = false;
  // Between WM_SHOWWINDOW's hiding with the owner (SW_PARENTCLOSING) and its showing again.
  bool hiddenWithOwner = false;

  bool HasWindow() const override { return dialog != nullptr; }
  bool HasControl(int32_t id) const override {
    return dialog != nullptr && ::GetDlgItem(dialog, id) != nullptr;
  }
  void EnableControl(int32_t id, bool enable) override {
    ::EnableWindow(::GetDlgItem(dialog, id), enable ? TRUE : FALSE);
  }
  void FocusWindow() override;

  void End(int32_t value) override {
    if (!ended) {
      ended = true;
      result = value;
    }
    // Wakes the loop, which looks at `ended` after every message.
    if (dialog != nullptr) {
      ::PostMessageW(dialog, WM_NULL, 0, 0);
    }
  }
};

Win32WindowState* StateOf(HWND dialog) {
  return reinterpret_cast<Win32WindowState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
}

// The preview control: the map has no click handler for it (it is a static control). The first
// static control of the template shows the live picture.
void BindPreview(Win32WindowState& state, HWND dialog) {
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[16] = {};
    ::GetClassNameW(child, className, 16);
    if (::lstrcmpiW(className, L"Static") == 0) {
      RECT client{};
      ::GetClientRect(child, &client);
      state.previewId = ::GetDlgCtrlID(child);
      state.previewSurface =
          std::make_shared<Win32PreviewSurface>(child, client.right, client.bottom);
      return;
    }
  }
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The run's state comes as CreateDialogParamW's parameter; messages before this one (such as
    // WM_SETFONT) find no state attached and get the dialog manager's defaults.
    auto* creating = reinterpret_cast<Win32WindowState*>(lParam);
    if (creating == nullptr) {
      return FALSE;
    }
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(creating));
    Win32WindowState& state = *creating;
    state.dialog = dialog;
    // PostMessageW is callable from any thread; a full queue drops the task.
    state.post->Open([dialog] { return ::PostMessageW(dialog, kRunPostedTasks, 0, 0) != FALSE; });
    BindPreview(state, dialog);
    int32_t initResult = 1;
    if (state.messages->onInitDialog) {
      state.Dispatch([&] { initResult = state.messages->onInitDialog(state.Handle()); });
    }
    // Non-zero: the dialog manager gives the focus to the first control that takes it.
    return initResult != 0 ? TRUE : FALSE;
  }
  Win32WindowState* attached = StateOf(dialog);
  if (attached == nullptr) {
    return FALSE;
  }
  Win32WindowState& state = *attached;
  const DialogMessageMap& messages = *state.messages;
  switch (message) {
    case WM_COMMAND: {
      const int32_t id = LOWORD(wParam);
      if (id == IDOK) {
        return TRUE;
      }
      if (id == IDCANCEL) {
        state.Dispatch([&] {
          if (messages.onCancel) {
            messages.onCancel();
          } else {
            state.End(kDialogCancel);
          }
        });
        return TRUE;
      }
      if (HIWORD(wParam) != BN_CLICKED) {
        return FALSE;
      }
      for (const DialogMessageMap::Command& command : messages.commands) {
        if (command.controlId == id && command.handler) {
          state.Dispatch(command.handler);
          return TRUE;
        }
      }
      return FALSE;
    }
    case WM_SHOWWINDOW:
      if (lParam == SW_PARENTCLOSING) {
        state.hiddenWithOwner = true;
      } else if (wParam != FALSE) {
        state.hiddenWithOwner = false;
      }
      return FALSE;
    case WM_WINDOWPOSCHANGED: {
      const auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (position != nullptr && (position->flags & SWP_HIDEWINDOW) != 0 && !state.ended &&
          !state.hiddenWithOwner) {
        // Someone else hid the dialog (the run's own end hides it only after the loop): the loop
        // closes the run once this call has returned to it.
        state.hiddenByOther = true;
        ::PostMessageW(dialog, WM_NULL, 0, 0);
      }
      return FALSE;
    }
    case WM_CLOSE:
      state.Dispatch([&] {
        if (messages.onClose) {
          messages.onClose();
        } else {
          state.End(kDialogCancel);
        }
      });
      return TRUE;
    case kRunPostedTasks:
      state.RunPostedTasks();
      return TRUE;
    case WM_DESTROY: {
      // No post is taken from here on (one under way has finished), and the tasks still queued
      // are dropped.
      state.post->Close();
      // The controls still exist here. Detach waits for a frame being copied into the preview, and
      // no copy starts after it.
      if (state.previewSurface) {
        state.previewSurface->Detach();
      }
      state.dialog = nullptr;
      ::SetWindowLongPtrW(dialog, DWLP_USER, 0);
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// A keyboard message for the dialog or one of its controls, as the pre-translation sees it.
bool IsKeyboardMessage(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
         message == WM_SYSKEYUP;
}

// True when the map's pre-translation consumed the message.
bool PreTranslate(Win32WindowState& state, const MSG& msg) {
  if (!state.messages->preTranslateMessage || !IsKeyboardMessage(msg.message) ||
      state.dialog == nullptr || (msg.hwnd != state.dialog && !::IsChild(state.dialog, msg.hwnd))) {
    return false;
  }
  WindowMessage message;
  message.message = msg.message;
  message.virtualKey = static_cast<uint32_t>(msg.wParam & 0xffff);
  message.autoRepeat = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN
                           ? ((static_cast<uint32_t>(msg.lParam) >> 30) & 1u) != 0
                           : false;
  message.controlId = msg.hwnd == state.dialog ? 0 : ::GetDlgCtrlID(msg.hwnd);
  int32_t consumed = 0;
  state.Dispatch([&] { consumed = state.messages->preTranslateMessage(message); });
  return consumed != 0;
}

// Lets the dialog manager know the control that has the focus, so that a focused push button is
// the one Enter clicks (the dialog manager marks it as the default button while it has the focus).
// A plain SetFocus, which is how the initial focus and a focus given back to the dialog land,
// leaves Enter with no button to click under Wine.
void AdoptFocus(HWND dialog) {
  HWND focus = ::GetFocus();
  if (focus != nullptr && ::IsChild(dialog, focus)) {
    ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
  }
}

// The run of a dialog that someone else ended or hid: closed as by the close box, and ended with
// the cancel result if the close handler leaves it open.
void CloseHiddenRun(Win32WindowState& state) {
  state.hiddenByOther = false;
  state.Dispatch([&] {
    if (state.messages->onClose) {
      state.messages->onClose();
    }
  });
  state.End(kDialogCancel);
}

// The dialog manager passes the focus on to the control that last had it or, when that one is
// disabled now, to the first control that takes it.
void Win32WindowState::FocusWindow() {
  ::SetFocus(dialog);
  AdoptFocus(dialog);
}

}  // namespace

int32_t RunModalDialog(const resources::DialogTemplate& dialog, const DialogMessageMap& messages) {
  try {
    HMODULE module = ThisModule();
    if (module == nullptr) {
      return kDialogFailed;
    }
    const auto holder = std::make_shared<Win32WindowState>();
    holder->messages = &messages;

    // The owner: the calling thread's active window, if any, as a modal dialog box takes it.
    HWND owner = ::GetActiveWindow();
    if (owner != nullptr) {
      owner = ::GetAncestor(owner, GA_ROOT);
    }

    // Stop order at the end of the run: 1. the owner is enabled again (before the dialog goes, so
    // that the system activates it in the dialog's place); 2. the window is destroyed (WM_DESTROY
    // detaches the preview surface, waiting for a frame being copied); 3. the state goes, so
    // handles kept by the handlers turn inert.
    HWND window = ::CreateDialogParamW(module, MAKEINTRESOURCEW(dialog.id), owner, &DialogProc,
                                       reinterpret_cast<LPARAM>(holder.get()));
    if (window == nullptr) {
      return kDialogFailed;
    }
    const bool ownerDisabled = owner != nullptr && ::IsWindowEnabled(owner) != FALSE;
    if (ownerDisabled) {
      ::EnableWindow(owner, FALSE);
    }

    bool quit = false;
    WPARAM quitCode = 0;
    if (!holder->ended) {
      AdoptFocus(window);
      ::ShowWindow(window, SW_SHOW);
      ::UpdateWindow(window);
      MSG msg;
      while (!holder->ended && holder->dialog != nullptr) {
        if (holder->hiddenByOther) {
          CloseHiddenRun(*holder);
          continue;
        }
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) {
          holder->End(kDialogFailed);
          break;
        }
        if (got == 0) {
          // The thread is asked to quit: the run ends, and the request is passed on after it.
          quit = true;
          quitCode = msg.wParam;
          break;
        }
        if (PreTranslate(*holder, msg)) {
          continue;
        }
        if (holder->dialog != nullptr && ::IsDialogMessageW(holder->dialog, &msg)) {
          continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
    const int32_t result = holder->ended ? holder->result : kDialogCancel;

    if (ownerDisabled) {
      ::EnableWindow(owner, TRUE);
    }
    if (holder->dialog != nullptr) {
      ::DestroyWindow(holder->dialog);
    }
    if (holder->previewSurface) {
      holder->previewSurface->Detach();  // already done by WM_DESTROY; a window lost otherwise
    }
    holder->dialog = nullptr;
    if (quit) {
      ::PostQuitMessage(static_cast<int>(quitCode));
    }
    return result;
  } catch (...) {
    return kDialogFailed;
  }
}

}  // namespace velmora::ui
