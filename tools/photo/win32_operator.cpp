// SPDX-License-Identifier: Apache-2.0
#include "win32_operator.h"

#include <algorithm>

namespace velmora::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Drives a capture dialog from a second thread using only window handles, posted messages and
// pixels read from the screen. Start launches Run, which finds the dialog, waits on the preview,
// optionally saves a screenshot, posts the chosen action and waits for the window to go. The waits
// before the action draw on one time budget, and each one polls through WaitUntil. The report
// belongs to the operator's thread until Start, Finish or the destructor has joined it.
constexpr int kPreviewId = 1002;
constexpr int kMainHeadId = 1000;
constexpr int kShutterId = 1001;

struct ThreadSearch {
  HWND found = nullptr;
};

// Returning FALSE ends the enumeration, so the first visible match is kept. A class name too long
// for the buffer is cut to 15 characters and so cannot equal the six of #32770.
BOOL CALLBACK ConsiderWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<ThreadSearch*>(parameter);
  wchar_t className[16] = {};
  ::GetClassNameW(window, className, 16);
  if (::lstrcmpW(className, L"#32770") == 0 && ::IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

int32_t MillisecondsSince(Clock::time_point start) {
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

HWND FindDialogOfThread(DWORD threadId) {
  ThreadSearch search;
  ::EnumThreadWindows(threadId, &ConsiderWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The condition is tested before the clock, and once more after the deadline, so a change during
// the last sleep still counts. Even a zero timeout gives it a chance to hold. It runs on the
// calling thread and may have side effects, which Run relies on.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) {
      return true;
    }
    if (Clock::now() >= deadline) {
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int32_t WindowPixels::Count(uint32_t rgb) const {
  return static_cast<int32_t>(std::count(pixels.begin(), pixels.end(), rgb));
}

// On failure `out` keeps its earlier contents, so callers must check the result before counting
// pixels.
bool ReadWindowPixels(HWND window, WindowPixels& out) {
  RECT client{};
  if (!::IsWindow(window) || !::GetClientRect(window, &client) || client.right <= 0 ||
      client.bottom <= 0) {
    return false;
  }
  HDC source = ::GetDC(window);
  if (source == nullptr) {
    return false;
  }
  bool read = false;
  HDC copy = ::CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = client.right;
  // A negative height makes the bitmap top-down, which gives the row order that At() indexes by.
  info.bmiHeader.biHeight = -client.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(copy, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (copy != nullptr && bitmap != nullptr && bits != nullptr) {
    // The old object is selected back before the cleanup, because a bitmap still selected into a
    // device context cannot be deleted.
    const HGDIOBJ previous = ::SelectObject(copy, bitmap);
    if (::BitBlt(copy, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY)) {
      ::GdiFlush();
      out.width = client.right;
      out.height = client.bottom;
      const auto* words = static_cast<const uint32_t*>(bits);
      // Rows of 32-bit pixels need no padding, so the whole image is one run of width * height
      // words.
      out.pixels.assign(words, words + static_cast<size_t>(client.right) * client.bottom);
      for (uint32_t& pixel : out.pixels) {
        // GDI leaves the top byte undefined; clearing it lets Count compare with the 0x00RRGGBB
        // constants exactly.
        pixel &= 0x00ffffffu;
      }
      read = true;
    }
    ::SelectObject(copy, previous);
  }
  if (bitmap != nullptr) {
    ::DeleteObject(bitmap);
  }
  if (copy != nullptr) {
    ::DeleteDC(copy);
  }
  ::ReleaseDC(window, source);
  return read;
}

bool WriteWindowScreenshot(HWND window, const std::wstring& path) {
  RECT rect{};
  if (!::IsWindow(window) || !::GetWindowRect(window, &rect)) {
    return false;
  }
  const int32_t width = rect.right - rect.left;
  const int32_t height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) {
    return false;
  }
  // The window's own device context has its origin at the corner of the frame, matching the size
  // from GetWindowRect; GetDC would start at the client area.
  HDC source = ::GetWindowDC(window);
  if (source == nullptr) {
    return false;
  }
  HDC copy = ::CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files keep their rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(copy, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool written = false;
  if (copy != nullptr && bitmap != nullptr && bits != nullptr) {
    const HGDIOBJ previous = ::SelectObject(copy, bitmap);
    if (::BitBlt(copy, 0, 0, width, height, source, 0, 0, SRCCOPY)) {
      ::GdiFlush();
      // Each BMP row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up
      // to 16.
      const DWORD imageSize =
          ((static_cast<DWORD>(width) * 3 + 3) & ~3u) * static_cast<DWORD>(height);
      BITMAPFILEHEADER file{};
      file.bfType = 0x4D42;  // "BM"
      // The pixels follow the two headers directly, at 14 + 40 = 54 bytes.
      file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
      file.bfSize = file.bfOffBits + imageSize;
      info.bmiHeader.biSizeImage = imageSize;
      HANDLE out = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out != INVALID_HANDLE_VALUE) {
        DWORD done = 0;
        written = ::WriteFile(out, &file, sizeof(file), &done, nullptr) &&
                  ::WriteFile(out, &info.bmiHeader, sizeof(info.bmiHeader), &done, nullptr) &&
                  ::WriteFile(out, bits, imageSize, &done, nullptr) && done == imageSize;
        ::CloseHandle(out);
      }
    }
    ::SelectObject(copy, previous);
  }
  if (bitmap != nullptr) {
    ::DeleteObject(bitmap);
  }
  if (copy != nullptr) {
    ::DeleteDC(copy);
  }
  ::ReleaseDC(window, source);
  return written;
}

// Destroying a std::thread that is still joinable would terminate the process.
AutomatedOperator::~AutomatedOperator() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

// Must be called on the thread that will show the dialog, since its id is what Run searches by. An
// earlier run is joined before the report is reset, because that run still writes to it.
void AutomatedOperator::Start(const OperatorPlan& plan) {
  if (m_thread.joinable()) {
    m_thread.join();
  }
  m_report = OperatorReport{};
  m_thread = std::thread(&AutomatedOperator::Run, this, ::GetCurrentThreadId(), plan);
}

// The join makes the operator's writes visible here. Without a Start the report still says
// kNotStarted.
OperatorReport AutomatedOperator::Finish() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
  return m_report;
}

void AutomatedOperator::Run(DWORD dialogThread, OperatorPlan plan) {
  const Clock::time_point start = Clock::now();
  // What is left of the plan's time, never negative: with 20000 ms planned and the dialog found
  // after 3000, the picture and the outline share 17000.
  const auto remaining = [&] {
    return std::chrono::milliseconds(std::max(0, plan.timeoutMs - MillisecondsSince(start)));
  };
  HWND dialog = nullptr;
  const bool seen = WaitUntil(
      [&] { return (dialog = FindDialogOfThread(dialogThread)) != nullptr; }, remaining());
  m_report.dialogSeen = seen;
  if (!seen) {
    m_report.outcome = OperatorOutcome::kTimedOut;
    m_report.elapsedMs = MillisecondsSince(start);
    return;
  }
  HWND preview = ::GetDlgItem(dialog, kPreviewId);
  WindowPixels pixels;
  // A live picture: the bars around it are drawn with every frame.
  bool ready =
      !plan.waitForPicture ||
      WaitUntil([&] { return ReadWindowPixels(preview, pixels) && pixels.Count(kBarColour) > 0; },
                remaining());
  // The outline is awaited only after a switch to the main head. A disabled button is taken as the
  // sign that the switch happened, so both conditions must hold in the same poll.
  if (ready && plan.waitForPicture && plan.head == OperatorHead::kMain) {
    HWND mainHead = ::GetDlgItem(dialog, kMainHeadId);
    ::PostMessageW(mainHead, BM_CLICK, 0, 0);
    ready = WaitUntil(
        [&] {
          if (!ReadWindowPixels(preview, pixels)) {
            return false;
          }
          // Stored on every successful read, so a timed-out report still tells how many outline
          // pixels were last seen.
          m_report.outlinePixels = pixels.Count(kOutlineColour);
          return !::IsWindowEnabled(mainHead) && m_report.outlinePixels >= kOutlineThreshold;
        },
        remaining());
  }
  if (ready) {
    // Taken before the action, which makes the dialog go away.
    if (!plan.screenshotPath.empty()) {
      m_report.screenshotWritten = WriteWindowScreenshot(dialog, plan.screenshotPath);
    }
    switch (plan.action) {
      case OperatorAction::kShutter:
        ::PostMessageW(::GetDlgItem(dialog, kShutterId), BM_CLICK, 0, 0);
        break;
      case OperatorAction::kClose:
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        break;
      case OperatorAction::kEscape: {
        // The key goes where the keyboard would send it: the control with the focus.
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        HWND target = dialog;
        // Focus is kept per thread, so it has to be asked for by the dialog thread's id; with no
        // focused control the dialog itself gets the key.
        if (::GetGUIThreadInfo(dialogThread, &info) && info.hwndFocus != nullptr) {
          target = info.hwndFocus;
        }
        ::PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 1);
        break;
      }
    }
  } else {
    ::PostMessageW(dialog, WM_CLOSE, 0, 0);
  }
  // The dialog goes once the handler has run (the shutter saves the picture first).
  const bool gone = WaitUntil([&] { return !::IsWindow(dialog); }, std::chrono::seconds(20));
  m_report.elapsedMs = MillisecondsSince(start);
  // A dialog closed because the wait ran out still counts as timed out, even though it went away.
  // Close and Escape both report kClosed.
  if (!ready || !gone) {
    m_report.outcome = OperatorOutcome::kTimedOut;
  } else {
    m_report.outcome = plan.action == OperatorAction::kShutter ? OperatorOutcome::kShutter
                                                               : OperatorOutcome::kClosed;
  }
}

}  // namespace velmora::tools
