// SPDX-License-Identifier: Apache-2.0
// The preview surface of the GDI drawing layer. A picture presented here goes straight into the
// preview control: the frame thread takes the control's device context and copies the finished
// back buffer into it in one BitBlt, as Win32 allows from any thread. There is no stored picture
// and no repaint request; between two frames the control shows what was last copied (or what it
// paints for itself after being uncovered). After each copy the frame thread wakes the control's
// thread with an empty message, which Wine needs to put the picture on the X screen.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/preview_surface.h"

namespace velmora::ui {

// Threads and guards, beyond those of PreviewSurface:
//   constructor and Detach: the GUI thread, Detach when the dialog window goes (WM_DESTROY, while
//     the control still exists).
//   Present: the frame thread. The copy runs inside PreviewSurface::Deliver, under its mutex, so
//     Detach waits for a copy in progress and no copy starts after it: nothing is drawn into a
//     control that is being destroyed. Each copy also checks IsWindow first. The wake after a
//     copy is sent outside that mutex and waits 20 ms at most: a GUI thread waiting for the mutex
//     (Detach) or for the frame thread to stop is never held up by it for longer.
//   m_window is set at construction and never changes.
class Win32PreviewSurface final : public PreviewSurface {
 public:
  Win32PreviewSurface(HWND window, int32_t clientWidth, int32_t clientHeight);
  ~Win32PreviewSurface() override;

  HWND Window() const { return m_window; }

  // Frame thread: copies width × height pixels of `source` from (0, 0) to the control's client
  // area at (0, 0), clipped to the client. False when the surface is detached, the window is gone
  // or its device context cannot be had.
  bool Present(HDC source, int32_t width, int32_t height);

 private:
  const HWND m_window;
};

}  // namespace velmora::ui
