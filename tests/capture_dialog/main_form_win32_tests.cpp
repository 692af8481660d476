// SPDX-License-Identifier: Apache-2.0
// The capture dialog's core (CMainForm) over the Win32 dialog layer, with the scripted camera:
// keys from the system's input queue tune the detector whichever button has the focus, the
// message shows on the preview for 2000 ms, a head switch greys its button and keys still tune
// after it, the preview shows the frame letterboxed, and drawing frames leaks no GDI object.
//
// Threads: each run is modal on the test's thread; a script on a thread of its own plays the
// operator from outside the dialog (win32_modal_script.h). The camera's feeder thread draws.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "capture_dialog/main_form.h"
#include "scripted_camera.h"
#include "win32_modal_script.h"
#include "win32_operator.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FocusOf;
using testing::ScriptedCamera;
using testing::SendKey;
using tools::kBarColour;
using tools::kMessageColour;
using tools::ReadWindowPixels;
using tools::WaitUntil;
using tools::WindowPixels;

constexpr char16_t kSecondaryName[] = u"USB\\VID_2E53&PID_7D20&MI_00";
constexpr char16_t kMainName[] = u"USB\\VID_2E53&PID_4C6B&MI_00";

// The scripted camera's streamed frames: uniform (40, 40, 40).
constexpr uint32_t kFrameColour = 0x282828;

class MainFormWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    m_camera.SetDeviceNames({kSecondaryName, kMainName});
    m_camera.SetStreaming(true, 10ms);
    m_form = std::make_unique<CMainForm>();
  }

  testing::ModalScriptResult Run(const std::function<void(HWND dialog)>& script) {
    return testing::RunWithScript([&] { return m_form->DoModal(); }, script);
  }

  // Waits for a drawn frame (its bars), then makes the dialog the foreground window, where the
  // keyboard's input goes.
  static bool ReadyForKeys(HWND dialog) {
    WindowPixels pixels;
    HWND preview = GetDlgItem(dialog, 1002);
    const bool drawn = WaitUntil(
        [&] { return ReadWindowPixels(preview, pixels) && pixels.Count(kBarColour) > 0; }, 5s);
    SetForegroundWindow(dialog);
    return drawn && WaitUntil([&] { return GetForegroundWindow() == dialog; }, 2s);
  }

  ScriptedCamera m_camera;
  std::unique_ptr<CMainForm> m_form;
};

struct KeyStep {
  WORD key;
  int32_t threshold;
  float xOff;
  float yOff;
};

// Each key tunes while a button has the focus (the arrows move it from button to button), and
// the message shows on the preview from the key on for 2000 ms, then no more.
TEST_F(MainFormWin32Test, KeysTuneWithTheFocusOnAButtonAndTheMessageShowsFor2000Ms) {
  const KeyStep steps[] = {
      {VK_F12, 90, 0.01f, 0.01f},  {VK_F11, 80, 0.01f, 0.01f},  {VK_RIGHT, 80, 0.02f, 0.01f},
      {VK_DOWN, 80, 0.02f, 0.02f}, {VK_LEFT, 80, 0.01f, 0.02f}, {VK_UP, 80, 0.01f, 0.01f},
  };
  struct Seen {
    bool ready = false;
    std::vector<int> focusIds;
    std::vector<bool> tuned;
    bool messageShown = false;
    int64_t messageGoneAfterMs = -1;
  } seen;
  const auto outcome = Run([&](HWND dialog) {
    seen.ready = ReadyForKeys(dialog);
    CDetectRectangle& detector = m_form->m_detector;
    for (const KeyStep& step : steps) {
      seen.focusIds.push_back(GetDlgCtrlID(FocusOf(dialog)));
      SendKey(step.key);
      seen.tuned.push_back(WaitUntil(
          [&] {
            return detector.m_threshold.load() == step.threshold &&
                   detector.m_xOff.load() == step.xOff && detector.m_yOff.load() == step.yOff;
          },
          2s));
    }
    // The last key's message, from the moment the key went in.
    const Clock::time_point sent = Clock::now();
    SendKey(VK_F12);
    HWND preview = GetDlgItem(dialog, 1002);
    WindowPixels pixels;
    seen.messageShown = WaitUntil(
        [&] { return ReadWindowPixels(preview, pixels) && pixels.Count(kMessageColour) > 0; }, 1s);
    if (WaitUntil(
            [&] { return ReadWindowPixels(preview, pixels) && pixels.Count(kMessageColour) == 0; },
            5s)) {
      seen.messageGoneAfterMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    }
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  ASSERT_TRUE(outcome.dialogSeen);
  ASSERT_TRUE(seen.ready);
  ASSERT_EQ(seen.tuned.size(), std::size(steps));
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("key " + std::to_string(steps[i].key));
    EXPECT_TRUE(seen.tuned[i]);
  }
  // F12 and F11 on the first tab stop; the arrows then move the focus through the dialog's group
  // (the preview included, which the dialog manager's arrows do not skip), and tune wherever it is.
  EXPECT_EQ(seen.focusIds[0], 1000);
  EXPECT_EQ(seen.focusIds[1], 1000);
  EXPECT_NE(seen.focusIds[2], 0);
  EXPECT_TRUE(seen.messageShown);
  // Never before 2000 ms (the tick and the clock may differ by a few milliseconds), and gone with
  // the first frames after that.
  EXPECT_GE(seen.messageGoneAfterMs, 1990);
  EXPECT_LT(seen.messageGoneAfterMs, 3000);
  EXPECT_EQ(outcome.result, ui::kDialogCancel);
}

// Enter clicks the focused main-head button: the button greys and takes the focus with it, the
// handler gives the focus back to the dialog, and the keys tune again at once (without that step
// they would arrive as system keys, which tune nothing).
TEST_F(MainFormWin32Test, HeadSwitchGreysItsButtonAndKeysStillTuneAfterIt) {
  struct Seen {
    bool ready = false;
    bool switched = false;
    bool mainEnabled = true;
    bool secondaryEnabled = false;
    HWND focus = nullptr;
    bool tunedAfter = false;
    bool switchedBack = false;
  } seen;
  const auto outcome = Run([&](HWND dialog) {
    seen.ready = ReadyForKeys(dialog);
    SendKey(VK_RETURN);
    seen.switched = WaitUntil([&] { return m_form->m_preview.m_showQuad.load() == 1; }, 3s);
    seen.mainEnabled = IsWindowEnabled(GetDlgItem(dialog, 1000)) != FALSE;
    seen.secondaryEnabled = IsWindowEnabled(GetDlgItem(dialog, 1003)) != FALSE;
    seen.focus = FocusOf(dialog);
    SendKey(VK_F11);
    seen.tunedAfter = WaitUntil([&] { return m_form->m_detector.m_threshold.load() == 70; }, 2s);
    PostMessageW(GetDlgItem(dialog, 1003), BM_CLICK, 0, 0);
    seen.switchedBack = WaitUntil([&] { return m_form->m_preview.m_showQuad.load() == 0; }, 3s);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  ASSERT_TRUE(outcome.dialogSeen);
  ASSERT_TRUE(seen.ready);
  EXPECT_TRUE(seen.switched);
  EXPECT_FALSE(seen.mainEnabled);
  EXPECT_TRUE(seen.secondaryEnabled);
  EXPECT_NE(seen.focus, nullptr) << "the dialog took the focus back";
  EXPECT_TRUE(seen.tunedAfter);
  EXPECT_TRUE(seen.switchedBack);
}

// An 800 × 600 frame in the 430 × 502 preview lands in (0, 89, 430, 411), grey bars above and
// below, as it is on screen.
TEST_F(MainFormWin32Test, PreviewShowsTheFrameLetterboxed) {
  WindowPixels pixels;
  bool read = false;
  const auto outcome = Run([&](HWND dialog) {
    HWND preview = GetDlgItem(dialog, 1002);
    read = WaitUntil(
        [&] {
          return ReadWindowPixels(preview, pixels) && pixels.width == 430 && pixels.height == 502 &&
                 pixels.At(215, 250) == kFrameColour && pixels.At(215, 5) == kBarColour;
        },
        5s);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  ASSERT_TRUE(outcome.dialogSeen);
  ASSERT_TRUE(read);
  for (int32_t x : {0, 215, 429}) {
    SCOPED_TRACE("column " + std::to_string(x));
    EXPECT_EQ(pixels.At(x, 0), kBarColour);
    EXPECT_EQ(pixels.At(x, 88), kBarColour);
    EXPECT_EQ(pixels.At(x, 89), kFrameColour);
    EXPECT_EQ(pixels.At(x, 410), kFrameColour);
    EXPECT_EQ(pixels.At(x, 411), kBarColour);
    EXPECT_EQ(pixels.At(x, 501), kBarColour);
  }
}

// The process's GDI objects. Wine's GetGuiResources answers 0 for them; its count is then taken
// from the process's GDI handle table (the PEB's GdiSharedHandleTable, which Wine lays out in
// 24-byte entries with the object's type at byte 14, 0 for a free entry).
DWORD GdiObjectCount() {
  const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (counted != 0) {
    return counted;
  }
  // The PEB from the thread's TEB, and the table's place in the PEB, by architecture.
#if defined(__x86_64__)
  const uint8_t* peb = nullptr;
  __asm__("movq %%gs:0x60, %0" : "=r"(peb));
  constexpr size_t kTableOffset = 0xF8;
#else
  const uint8_t* peb = nullptr;
  __asm__("movl %%fs:0x30, %0" : "=r"(peb));
  constexpr size_t kTableOffset = 0x94;
#endif
  const auto* table = *reinterpret_cast<const uint8_t* const*>(peb + kTableOffset);
  if (table == nullptr) {
    return 0;
  }
  DWORD used = 0;
  for (size_t entry = 0; entry < 0x10000; ++entry) {
    used += table[entry * 24 + 14] != 0;
  }
  return used;
}

// Every GDI object of a frame goes with the frame: over a thousand frames on the main head
// (outline and message drawn too) the process's count of GDI objects does not grow beyond what
// one frame in flight holds.
TEST_F(MainFormWin32Test, AThousandFramesLeaveNoGdiObject) {
  m_camera.SetStreaming(true, 1ms);
  DWORD before = 0;
  DWORD after = 0;
  int64_t frames = 0;
  const auto outcome = Run([&](HWND dialog) {
    PostMessageW(GetDlgItem(dialog, 1000), BM_CLICK, 0, 0);
    WaitUntil([&] { return m_form->m_preview.m_showQuad.load() == 1; }, 3s);
    m_form->m_preview.SetMessage(u"\u81ea\u52a8\u88c1\u5207\u9608\u503c\uff1a90", 60000);
    const int64_t start = m_camera.FramesDelivered();
    WaitUntil([&] { return m_camera.FramesDelivered() >= start + 20; }, 5s);
    before = GdiObjectCount();
    const int64_t counted = m_camera.FramesDelivered();
    WaitUntil([&] { return m_camera.FramesDelivered() >= counted + 1000; }, 60s);
    after = GdiObjectCount();
    frames = m_camera.FramesDelivered() - counted;
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  ASSERT_TRUE(outcome.dialogSeen);
  EXPECT_GE(frames, 1000);
  EXPECT_GT(before, 0u) << "no count of GDI objects";
  // The counts are taken while the feeder keeps drawing: a frame in flight holds up to five
  // objects (two contexts, the back buffer, a pen or a font), a leak of one per frame a thousand.
  EXPECT_LE(after, before + 5);
  EXPECT_GE(after + 5, before);
}

}  // namespace
}  // namespace velmora
