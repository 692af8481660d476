/*
 * Copies a finished back buffer into the preview control's window, unscaled and from the top-left
 * corner, inside the base class's Deliver so that the copy and a detach exclude each other.
 */
#include "ui/win32/drawing/win32_preview_surface.h"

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
    // Checked again because the window may have gone between the first test and Deliver running
    // this.
    if (!::IsWindow(m_window)) {
      return;
    }
    HDC target = ::GetDC(m_window);
    if (target == nullptr) {
      return;
    }
    RECT client{};
    ::GetClientRect(m_window, &client);
    // A 640-wide buffer in a 320-wide client copies 320 columns.
    const int copyWidth = std::min<LONG>(client.right, width);
    const int copyHeight = std::min<LONG>(client.bottom, height);
    if (copyWidth > 0 && copyHeight > 0) {
      copied = ::BitBlt(target, 0, 0, copyWidth, copyHeight, source, 0, 0, SRCCOPY) != FALSE;
    }
    ::ReleaseDC(m_window, target);
  });
  return copied;
}

}  // namespace velmora::ui
