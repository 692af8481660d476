// SPDX-License-Identifier: Apache-2.0
// Runs a modal dialog on the calling thread while a script plays the operator from outside it,
// on a thread of its own, with the dialog's window: it finds the dialog, clicks, types, looks.
// When the script returns the run is ended if it still goes on, within a bound: first with the
// close box, then by asking the thread to quit. Windows only.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "win32_operator.h"

namespace velmora::testing {

struct ModalScriptResult {
  int32_t result = 0;         // what the run returned
  bool dialogSeen = false;    // the script ran
  bool quitPassedOn = false;  // a quit request was left in the thread's queue after the run
};

inline ModalScriptResult RunWithScript(const std::function<int32_t()>& runModal,
                                       const std::function<void(HWND dialog)>& script) {
  using namespace std::chrono_literals;
  const DWORD guiThread = ::GetCurrentThreadId();
  std::atomic<bool> seen{false};
  std::thread operatorThread([&] {
    HWND dialog = nullptr;
    if (tools::WaitUntil([&] { return (dialog = tools::FindDialogOfThread(guiThread)) != nullptr; },
                         10s)) {
      seen = true;
      script(dialog);
      if (!tools::WaitUntil([&] { return !::IsWindow(dialog); }, 3s)) {
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        if (!tools::WaitUntil([&] { return !::IsWindow(dialog); }, 3s)) {
          ::PostThreadMessageW(guiThread, WM_QUIT, 0, 0);
        }
      }
    } else {
      ::PostThreadMessageW(guiThread, WM_QUIT, 0, 0);
    }
  });
  ModalScriptResult outcome;
  outcome.result = runModal();
  operatorThread.join();
  // A quit request the loop passed on is not for the next test.
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    outcome.quitPassedOn = true;
  }
  outcome.dialogSeen = seen;
  return outcome;
}

// Keys as the keyboard sends them, through the system's input queue to the focused window; with
// `alt`, Alt is held around the key.
inline void SendKey(WORD vk, bool alt = false) {
  std::vector<INPUT> inputs;
  auto add = [&](WORD key, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = flags;
    inputs.push_back(input);
  };
  if (alt) {
    add(VK_MENU, 0);
  }
  add(vk, 0);
  add(vk, KEYEVENTF_KEYUP);
  if (alt) {
    add(VK_MENU, KEYEVENTF_KEYUP);
  }
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The window that has the keyboard focus on the dialog's thread, or null.
inline HWND FocusOf(HWND dialog) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info)) {
    return nullptr;
  }
  return info.hwndFocus;
}

}  // namespace velmora::testing
