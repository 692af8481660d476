// SPDX-License-Identifier: Apache-2.0
// An automated operator for the capture dialog of Velmora.dll, for Windows hosts and tests that
// want a picture without a person at the camera. It works from outside the dialog, on a thread of
// its own, as a person would: it finds the dialog window of the thread that runs it, clicks the
// buttons with BM_CLICK, and looks at the preview control's pixels (read from the control's device
// context) until they show what it waits for: a live picture, and on the main head the document's
// outline. Then it presses the shutter, or closes the window. Every wait has a time bound; when
// one runs out the operator closes the dialog, so the host's photograph call returns.
//
// Threads: Start and Finish on the host's thread (the one that calls photograph); the operator's
// own thread does the rest and only posts to the dialog (it never waits on the dialog's thread).
// The primitives below may be called on any thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::tools {

// --- primitives ---

// The visible dialog window (class #32770) of thread `threadId`, or null.
HWND FindDialogOfThread(DWORD threadId);

// Polls `condition` every few milliseconds until it holds or `timeout` has passed; its last
// answer.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The client area of a window as it shows on screen, read from its device context: 0x00RRGGBB
// words, top row first.
struct WindowPixels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;

  uint32_t At(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  // Pixels of exactly this colour.
  int32_t Count(uint32_t rgb) const;
};
bool ReadWindowPixels(HWND window, WindowPixels& out);

// Colours the preview draws with (0x00RRGGBB).
inline constexpr uint32_t kBarColour = 0x787878;
inline constexpr uint32_t kOutlineColour = 0x29e0e0;
inline constexpr uint32_t kMessageColour = 0x812a8e;

// Outline pixels needed before the operator trusts that the document is outlined.
inline constexpr int32_t kOutlineThreshold = 200;

// --- the operator ---

enum class OperatorHead { kMain, kSecondary };

enum class OperatorAction {
  kShutter,  // BM_CLICK on the shutter
  kClose,    // WM_CLOSE to the dialog (the close box)
  kEscape,   // the dialog's cancel command, as Escape gives it
};

enum class OperatorOutcome {
  kNotStarted,
  kShutter,   // pressed the shutter and the dialog went away
  kClosed,    // closed the dialog as planned and it went away
  kTimedOut,  // the dialog, or what the operator waited for, did not show in time
};

struct OperatorPlan {
  OperatorHead head = OperatorHead::kMain;
  OperatorAction action = OperatorAction::kShutter;
  int32_t timeoutMs = 20000;  // from Start to the action
  // False: act as soon as the dialog shows, without waiting for a picture (for hosts and tests
  // that only need the call to return).
  bool waitForPicture = true;
  // When set: the dialog window as it shows on screen, caption and frame included, just before
  // the action, as a 24-bit BMP file.
  std::wstring screenshotPath;
};

struct OperatorReport {
  OperatorOutcome outcome = OperatorOutcome::kNotStarted;
  bool dialogSeen = false;
  int32_t outlinePixels = 0;  // in the last look at the preview
  int32_t elapsedMs = 0;      // from Start to the outcome
  bool screenshotWritten = false;
};

// Writes the window as it shows on screen (its whole window rectangle) to `path` as a 24-bit BMP.
bool WriteWindowScreenshot(HWND window, const std::wstring& path);

class AutomatedOperator {
 public:
  AutomatedOperator() = default;
  // Stop order: the operator's thread is joined (it ends within its time bounds).
  ~AutomatedOperator();
  AutomatedOperator(const AutomatedOperator&) = delete;
  AutomatedOperator& operator=(const AutomatedOperator&) = delete;

  // Starts working on the next dialog of the calling thread.
  void Start(const OperatorPlan& plan);
  // Waits for the operator to finish and tells what it did.
  OperatorReport Finish();

 private:
  void Run(DWORD dialogThread, OperatorPlan plan);

  std::thread m_thread;
  OperatorReport m_report;  // written by the operator's thread, read after the join
};

}  // namespace velmora::tools
