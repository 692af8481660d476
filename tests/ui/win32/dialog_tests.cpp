// SPDX-License-Identifier: Apache-2.0
// The Win32 dialog layer under the system's dialog manager: template 2000 as it is laid out, the
// modal loop's routing of clicks, the close box, Escape and Enter, the owner window, and keyboard
// input from the system's input queue as the pre-translation sees it.
//
// Threads: each run is modal on the test's thread; a script on a thread of its own plays the
// operator from outside (it finds the dialog, clicks, types) and always ends the run, within a
// bound, when it is done.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "param_name.h"
#include "resources/dialog_template.h"
#include "ui/dialog/dialog_window.h"
#include "win32_modal_script.h"
#include "win32_operator.h"

namespace {

using namespace std::chrono_literals;
using velmora::resources::CaptureDialogTemplate;
using velmora::testing::SendKey;
using velmora::tools::FindDialogOfThread;
using velmora::tools::WaitUntil;
namespace ui = velmora::ui;

// Runs `map` modally on the calling thread while `script` plays the operator.
int32_t RunWithScript(const ui::DialogMessageMap& map, const std::function<void(HWND)>& script,
                      bool* dialogSeen = nullptr, bool* quitPassedOn = nullptr) {
  const auto outcome = velmora::testing::RunWithScript(
      [&] { return ui::RunModalDialog(CaptureDialogTemplate(), map); }, script);
  if (dialogSeen != nullptr) {
    *dialogSeen = outcome.dialogSeen;
  }
  if (quitPassedOn != nullptr) {
    *quitPassedOn = outcome.quitPassedOn;
  }
  return outcome.result;
}

// Records what reaches the map's handlers, from the GUI thread; read by the operator's thread.
class Recorder {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(event));
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  bool Has(const std::string& event) const {
    const auto events = Events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
};

// A map that records every handler call: clicks as "click <id>", "close", "cancel"; key-downs and
// system key-downs as "key <vk> <control>" and "syskey <vk> <control>". Close and cancel end the
// run with the cancel result, the shutter (1001) with the OK result.
ui::DialogMessageMap RecordingMap(Recorder& recorder, ui::DialogWindow* window) {
  ui::DialogMessageMap map;
  map.onInitDialog = [&recorder, window](ui::DialogWindow w) {
    *window = w;
    recorder.Add("init");
    return 1;
  };
  map.onClose = [&recorder, window] {
    recorder.Add("close");
    window->EndDialog(ui::kDialogCancel);
  };
  map.onCancel = [&recorder, window] {
    recorder.Add("cancel");
    window->EndDialog(ui::kDialogCancel);
  };
  for (int32_t id : {1000, 1001, 1003}) {
    map.commands.push_back({id, [&recorder, window, id] {
                              recorder.Add("click " + std::to_string(id));
                              if (id == 1001) {
                                window->EndDialog(ui::kDialogOk);
                              }
                            }});
  }
  map.preTranslateMessage = [&recorder](const ui::WindowMessage& message) {
    if (message.message == ui::kMessageKeyDown) {
      recorder.Add("key " + std::to_string(message.virtualKey) + " " +
                   std::to_string(message.controlId));
    } else if (message.message == ui::kMessageSysKeyDown) {
      recorder.Add("syskey " + std::to_string(message.virtualKey) + " " +
                   std::to_string(message.controlId));
    }
    return 0;
  };
  return map;
}

RECT ClientRectOf(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect;
}

// A control's window rectangle in its dialog's client coordinates.
RECT RectInDialog(HWND dialog, HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

std::u16string TextOf(HWND window) {
  wchar_t text[64] = {};
  GetWindowTextW(window, text, 64);
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The layout the dialog manager made from the resource, against the template's own data and the
// dialog-unit arithmetic for a 6 × 13 base unit.
TEST(CaptureDialogTemplate, DialogManagerLaysItOutAsTheTemplateSays) {
  struct Measured {
    RECT units{0, 0, 4, 8};
    RECT client{};
    RECT previewClient{};
    std::u16string caption;
    LONG style = 0;
    std::vector<int> childIds;
    std::vector<RECT> childRects;
    std::vector<std::u16string> childTexts;
    std::vector<LONG> childStyles;
    std::vector<bool> childEnabled;
  } measured;
  Recorder recorder;
  ui::DialogWindow window;
  bool seen = false;
  RunWithScript(
      RecordingMap(recorder, &window),
      [&](HWND dialog) {
        MapDialogRect(dialog, &measured.units);
        measured.client = ClientRectOf(dialog);
        measured.previewClient = ClientRectOf(GetDlgItem(dialog, 1002));
        measured.caption = TextOf(dialog);
        measured.style = GetWindowLongW(dialog, GWL_STYLE);
        for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
          measured.childIds.push_back(GetDlgCtrlID(child));
          measured.childRects.push_back(RectInDialog(dialog, child));
          measured.childTexts.push_back(TextOf(child));
          measured.childStyles.push_back(GetWindowLongW(child, GWL_STYLE));
          measured.childEnabled.push_back(IsWindowEnabled(child) != FALSE);
        }
        PostMessageW(dialog, WM_CLOSE, 0, 0);
      },
      &seen);
  ASSERT_TRUE(seen);

  // MapDialogRect's base units, not GetDialogBaseUnits' (the system font's).
  EXPECT_EQ(measured.units.right, 6);
  EXPECT_EQ(measured.units.bottom, 13);
  const auto& dialog = CaptureDialogTemplate();
  EXPECT_EQ(measured.client.right, 867);   // 578 × 6 / 4
  EXPECT_EQ(measured.client.bottom, 518);  // 319 × 13 / 8
  EXPECT_EQ(measured.client.right, velmora::resources::DialogUnitsToPixelsX(dialog, dialog.width));
  EXPECT_EQ(measured.client.bottom,
            velmora::resources::DialogUnitsToPixelsY(dialog, dialog.height));
  // 432 × 504 with a 1-pixel sunken edge.
  EXPECT_EQ(measured.previewClient.right, 430);
  EXPECT_EQ(measured.previewClient.bottom, 502);
  EXPECT_EQ(measured.caption, u"Dialog");
  EXPECT_TRUE(measured.style & WS_SYSMENU);
  EXPECT_TRUE((measured.style & WS_CAPTION) == WS_CAPTION);
  EXPECT_FALSE(measured.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));

  // The children in tab order, each where and what the template says.
  ASSERT_EQ(measured.childIds.size(), dialog.controls.size());
  for (size_t i = 0; i < dialog.controls.size(); ++i) {
    const auto& control = dialog.controls[i];
    SCOPED_TRACE("control " + std::to_string(control.id));
    EXPECT_EQ(measured.childIds[i], control.id);
    const auto expected = velmora::resources::ControlPixelRect(dialog, control);
    const RECT& rect = measured.childRects[i];
    EXPECT_EQ(rect.left, expected.left);
    EXPECT_EQ(rect.top, expected.top);
    EXPECT_EQ(rect.right - rect.left, expected.width);
    EXPECT_EQ(rect.bottom - rect.top, expected.height);
    EXPECT_EQ(measured.childTexts[i], control.caption);
    EXPECT_EQ(measured.childEnabled[i], !control.startsDisabled);
    EXPECT_EQ((measured.childStyles[i] & WS_TABSTOP) != 0, control.tabStop);
    // No default button; the dialog manager marks the focused one (1000) as default while it has
    // the focus, so that Enter clicks it.
    if (control.kind == velmora::resources::ControlKind::kPushButton && control.id != 1000) {
      EXPECT_EQ(measured.childStyles[i] & BS_TYPEMASK, BS_PUSHBUTTON) << "no default button";
    }
  }
  // The buttons as the dialog manager sizes them.
  ASSERT_EQ(measured.childRects.size(), 4u);
  EXPECT_EQ(measured.childRects[1].right - measured.childRects[1].left, 143);
  EXPECT_EQ(measured.childRects[2].right - measured.childRects[2].left, 218);
  EXPECT_EQ(measured.childRects[3].right - measured.childRects[3].left, 140);
  EXPECT_EQ(measured.childRects[1].bottom - measured.childRects[1].top, 93);
}

// --- routing ---

struct RoutingCase {
  const char* name;
  // What the operator does to the dialog.
  std::function<void(HWND dialog)> act;
  std::vector<std::string> expected;  // after "init"
  int32_t result;
};

// A key as the keyboard sends it: to the control with the focus.
void PostKeyToFocus(HWND dialog, UINT vk) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  HWND target = dialog;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) &&
      info.hwndFocus != nullptr) {
    target = info.hwndFocus;
  }
  PostMessageW(target, WM_KEYDOWN, vk, 1);
  PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
}

// The same once the focus has reached control `id`.
void PostKeyToFocusOnceAt(HWND dialog, int id, UINT vk) {
  WaitUntil([&] { return GetDlgCtrlID(velmora::testing::FocusOf(dialog)) == id; }, 2s);
  PostKeyToFocus(dialog, vk);
}

// A message the hook below turns into EndDialog or a hide, on the dialog's own thread.
const UINT kHideFromHook = RegisterWindowMessageW(L"velmora-test-hide-from-hook");

// Sees every message the dialog's thread takes from its queue, as a host's hook does.
LRESULT CALLBACK HidingHook(int code, WPARAM wParam, LPARAM lParam) {
  const auto* msg = reinterpret_cast<MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == kHideFromHook) {
    if (msg->wParam != 0) {
      EndDialog(msg->hwnd, IDOK);
    } else {
      ShowWindow(msg->hwnd, SW_HIDE);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Ends (`endDialog`) or hides the dialog from a hook on its own thread.
void HideThroughAHook(HWND dialog, bool endDialog) {
  const HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &HidingHook, nullptr,
                                       GetWindowThreadProcessId(dialog, nullptr));
  ASSERT_NE(hook, nullptr);
  PostMessageW(dialog, kHideFromHook, endDialog ? 1 : 0, 0);
  WaitUntil([&] { return !IsWindow(dialog); }, 10s);
  UnhookWindowsHookEx(hook);
}

const RoutingCase kRoutingCases[] = {
    {"MainHeadClick",
     [](HWND dialog) {
       PostMessageW(GetDlgItem(dialog, 1000), BM_CLICK, 0, 0);
       PostMessageW(dialog, WM_CLOSE, 0, 0);
     },
     {"click 1000", "close"},
     ui::kDialogCancel},
    {"ShutterClickEndsOk",
     [](HWND dialog) { PostMessageW(GetDlgItem(dialog, 1001), BM_CLICK, 0, 0); },
     {"click 1001"},
     ui::kDialogOk},
    {"SecondaryHeadClickOnceEnabled",
     [](HWND dialog) {
       SendMessageW(GetDlgItem(dialog, 1003), WM_ENABLE, TRUE, 0);
       EnableWindow(GetDlgItem(dialog, 1003), TRUE);
       PostMessageW(GetDlgItem(dialog, 1003), BM_CLICK, 0, 0);
       PostMessageW(dialog, WM_CLOSE, 0, 0);
     },
     {"click 1003", "close"},
     ui::kDialogCancel},
    {"CloseBox",
     [](HWND dialog) { PostMessageW(dialog, WM_CLOSE, 0, 0); },
     {"close"},
     ui::kDialogCancel},
    // Escape on the focused button: the dialog manager's cancel command.
    {"EscapeIsCancel",
     [](HWND dialog) { PostKeyToFocus(dialog, VK_ESCAPE); },
     {"key 27 1000", "cancel"},
     ui::kDialogCancel},
    // Enter clicks the focused button (the first tab stop).
    {"EnterClicksTheFocusedButton",
     [](HWND dialog) {
       PostKeyToFocus(dialog, VK_RETURN);
       PostMessageW(dialog, WM_CLOSE, 0, 0);
     },
     {"key 13 1000", "click 1000", "close"},
     ui::kDialogCancel},
    // Enter with the focus on the preview (not a button) gives IDOK, which ends nothing.
    {"EnterOnPreviewEndsNothing",
     [](HWND dialog) {
       PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, 1002)),
                    TRUE);
       PostKeyToFocusOnceAt(dialog, 1002, VK_RETURN);
       PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
       PostMessageW(dialog, WM_CLOSE, 0, 0);
     },
     {"key 13 1002", "close"},
     ui::kDialogCancel},
    // Fault: the dialog went away and the run never returned. Ended or hidden by the host is
    // closed as by the close box.
    {"EndDialogFromAnotherThread",
     [](HWND dialog) { EndDialog(dialog, IDOK); },
     {"close"},
     ui::kDialogCancel},
    {"HiddenFromAnotherThread",
     [](HWND dialog) { ShowWindow(dialog, SW_HIDE); },
     {"close"},
     ui::kDialogCancel},
    {"EndDialogThroughAHook",
     [](HWND dialog) { HideThroughAHook(dialog, true); },
     {"close"},
     ui::kDialogCancel},
    {"HiddenThroughAHook",
     [](HWND dialog) { HideThroughAHook(dialog, false); },
     {"close"},
     ui::kDialogCancel},
};

class DialogRouting : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(DialogRouting, ReachesTheMapsHandlers) {
  Recorder recorder;
  ui::DialogWindow window;
  bool seen = false;
  std::atomic<bool> endedByTheScript{false};
  const int32_t result = RunWithScript(
      RecordingMap(recorder, &window),
      [&](HWND dialog) {
        GetParam().act(dialog);
        endedByTheScript = WaitUntil([&] { return !IsWindow(dialog); }, 10s);
      },
      &seen);
  ASSERT_TRUE(seen);
  // Not by the helper's close box after the script.
  EXPECT_TRUE(endedByTheScript);
  std::vector<std::string> expected{"init"};
  expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
  EXPECT_EQ(recorder.Events(), expected);
  EXPECT_EQ(result, GetParam().result);
  EXPECT_FALSE(window.IsWindow()) << "handles of a finished run turn inert";
}

INSTANTIATE_TEST_SUITE_P(Commands, DialogRouting, ::testing::ValuesIn(kRoutingCases),
                         velmora::testing::ParamName());

// --- the owner ---

struct OwnerCase {
  const char* name;
  std::function<void(HWND dialog)> end;
  int32_t result;
  bool handlerThrows;
};

const OwnerCase kOwnerCases[] = {
    {"CloseBox", [](HWND dialog) { PostMessageW(dialog, WM_CLOSE, 0, 0); }, ui::kDialogCancel,
     false},
    {"Shutter", [](HWND dialog) { PostMessageW(GetDlgItem(dialog, 1001), BM_CLICK, 0, 0); },
     ui::kDialogOk, false},
    {"HandlerThrows", [](HWND dialog) { PostMessageW(GetDlgItem(dialog, 1000), BM_CLICK, 0, 0); },
     ui::kDialogFailed, true},
    {"ThreadAskedToQuit",
     [](HWND dialog) {
       PostThreadMessageW(GetWindowThreadProcessId(dialog, nullptr), WM_QUIT, 7, 0);
     },
     ui::kDialogCancel, false},
};

class DialogOwner : public ::testing::TestWithParam<OwnerCase> {};

// The host's active window owns the dialog and is disabled while it runs, and enabled again
// however the run ends.
TEST_P(DialogOwner, IsDisabledDuringTheRunAndEnabledAfter) {
  HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                              100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  SetActiveWindow(host);
  ASSERT_EQ(GetActiveWindow(), host);

  Recorder recorder;
  ui::DialogWindow window;
  ui::DialogMessageMap map = RecordingMap(recorder, &window);
  if (GetParam().handlerThrows) {
    map.commands[0].handler = [] { throw std::runtime_error("handler failed"); };
  }
  std::atomic<bool> ownerWasDisabled{false};
  std::atomic<HWND> ownerSeen{nullptr};
  bool quitPassedOn = false;
  const int32_t result = RunWithScript(
      map,
      [&](HWND dialog) {
        ownerSeen = GetWindow(dialog, GW_OWNER);
        ownerWasDisabled = !IsWindowEnabled(host);
        GetParam().end(dialog);
        WaitUntil([&] { return !IsWindow(dialog); }, 3s);
      },
      nullptr, &quitPassedOn);
  EXPECT_EQ(ownerSeen.load(), host);
  EXPECT_TRUE(ownerWasDisabled);
  EXPECT_TRUE(IsWindowEnabled(host));
  EXPECT_EQ(result, GetParam().result);
  // A quit request that ended the run is passed on to the host's own loop.
  EXPECT_EQ(quitPassedOn, std::string(GetParam().name) == "ThreadAskedToQuit");
  DestroyWindow(host);
}

INSTANTIATE_TEST_SUITE_P(Endings, DialogOwner, ::testing::ValuesIn(kOwnerCases),
                         velmora::testing::ParamName());

// Hidden with its owner, the dialog comes back with it: a hide by someone else ends the run, one
// with the owner does not.
TEST(DialogOwner, HiddenWithItsOwnerTheRunGoesOn) {
  HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                              100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  SetActiveWindow(host);
  Recorder recorder;
  ui::DialogWindow window;
  std::atomic<bool> hiddenWithOwner{false};
  std::atomic<bool> stillThere{false};
  const int32_t result = RunWithScript(RecordingMap(recorder, &window), [&](HWND dialog) {
    // As Windows hides and shows an owner's popups when the owner is minimised and restored;
    // both calls return once the dialog's thread has handled them.
    ShowOwnedPopups(host, FALSE);
    hiddenWithOwner = !IsWindowVisible(dialog);
    ShowOwnedPopups(host, TRUE);
    stillThere = IsWindow(dialog) && IsWindowVisible(dialog);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    WaitUntil([&] { return !IsWindow(dialog); }, 10s);
  });
  EXPECT_TRUE(hiddenWithOwner);
  EXPECT_TRUE(stillThere);
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"init", "close"}));
  EXPECT_EQ(result, ui::kDialogCancel);
  DestroyWindow(host);
}

// --- keys from the system's input queue ---

// The six tuning keys reach the pre-translation as key-downs for the focused button (the dialog
// manager would otherwise keep the arrows for itself); with Alt held a key arrives as a system
// key.
TEST(DialogKeys, TuningKeysReachThePreTranslationWithTheFocusOnAButton) {
  Recorder recorder;
  ui::DialogWindow window;
  std::atomic<int> focusedId{0};
  bool seen = false;
  RunWithScript(
      RecordingMap(recorder, &window),
      [&](HWND dialog) {
        SetForegroundWindow(dialog);
        WaitUntil([&] { return GetForegroundWindow() == dialog; }, 2s);
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
        focusedId = GetDlgCtrlID(info.hwndFocus);
        // F11 and F12 first: the arrows move the focus on.
        for (WORD vk : {VK_F11, VK_F12, VK_RIGHT, VK_LEFT, VK_DOWN, VK_UP}) {
          SendKey(vk);
        }
        SendKey('X', true);
        // "init" and the eight keys: the last is Alt+X itself, which comes after Alt's own.
        WaitUntil([&] { return recorder.Events().size() >= 9; }, 3s);
        PostMessageW(dialog, WM_CLOSE, 0, 0);
      },
      &seen);
  ASSERT_TRUE(seen);
  EXPECT_EQ(focusedId.load(), 1000) << "the first tab stop has the focus";
  const auto events = recorder.Events();
  std::vector<std::string> keys;
  for (const std::string& event : events) {
    if (event.rfind("key ", 0) == 0 || event.rfind("syskey ", 0) == 0) {
      // The control the key was for changes as the arrows move the focus; only the first one is
      // fixed.
      keys.push_back(event.substr(0, event.rfind(' ')));
    }
  }
  const std::vector<std::string> expected{"key 122", "key 123", "key 39",    "key 37",
                                          "key 40",  "key 38",  "syskey 18", "syskey 88"};
  EXPECT_EQ(keys, expected);
  ASSERT_FALSE(events.size() < 2);
  EXPECT_EQ(events[1], "key 122 1000") << "F11 for the focused button";
}

}  // namespace
