// SPDX-License-Identifier: Apache-2.0
#include "ui/win32/drawing/preview_surface.h"

#include <algorithm>

namespace velmora::ui {

Win32PreviewSurface::Win32PreviewSurface(HWND window, int32_t clientWidth, int32_t clientHeight)
    : PreviewSurface(clientWidth, clientHeight, nullptr), m_window(window) {}

Win32PreviewSurface::~Win32PreviewSurface() = default;

bool Win32PreviewSurface::Present(HDC source, int32_t width, int32_t height) {
  if (source == nullptr || width <= 0 || height <= 0 || !::IsWindow(m_window)) {
    return false;
  }
  bool copied = false;
  Deliver([&] {
    if (!::IsWindow(m_window)) {
      return;
    }
    HDC target = ::GetDC(m_window);
    if (target == nullptr) {
      return;
    }
    RECT client{};
    ::GetClientRect(m_window, &client);
    const int copyWidth = std::min<LONG>(client.right, width);
    const int copyHeight = std::min<LONG>(client.bottom, height);
    if (copyWidth > 0 && copyHeight > 0) {
      copied = ::BitBlt(target, 0, 0, copyWidth, copyHeight, source, 0, 0, SRCCOPY) != FALSE;
    }
    ::ReleaseDC(m_window, target);
  });
  if (copied) {
    // Wine keeps what is drawn into a window in its own copy of the window's pixels and hands that
    // to the X server only while the window's thread goes idle in its message loop; a picture
    // drawn from this thread would wait for the GUI thread's next message (about 8 a second in
    // the dialog). An empty message sent to the control wakes that thread, which shows the
    // picture as it goes idle again: every frame reaches the screen. On Windows the copy is on
    // the screen already and the message costs a round trip. Sent, not posted, so that the
    // posted-message queue the dialog's tasks use never fills with these; the wait is short, so
    // a GUI thread that is busy (or stopping this thread) holds the frame back by 20 ms at most.
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(m_window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, 20,
                          &ignored);
  }
  return copied;
}

}  // namespace velmora::ui
