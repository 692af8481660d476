// SPDX-License-Identifier: Apache-2.0
#include "preview/show_video.h"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "core/canvas.h"
#include "core/preview_surface.h"
#include "platform/tick_counter.h"

namespace velmora {
namespace {

// Conversion toward zero, saturated to the 32-bit range (NaN gives 0), so that no corner value,
// however wild, makes the conversion undefined.
int32_t TruncToInt32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

ui::Rgb ColourOf(uint32_t rgb) {
  return ui::Rgb{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                 static_cast<uint8_t>(rgb)};
}

// A factor rounded to single precision, as the letterbox and corner arithmetic use it.
float SingleFactor(int64_t numerator, int64_t denominator) {
  return static_cast<float>(static_cast<double>(numerator) / static_cast<double>(denominator));
}

}  // namespace

PixelRect ComputeViewRect(int32_t width, int32_t height, int32_t clientWidth,
                          int32_t clientHeight) {
  PixelRect rect;
  if (width <= 0 || height <= 0) {
    return rect;
  }
  const float sx = SingleFactor(clientWidth, width);
  const float sy = SingleFactor(clientHeight, height);
  if (sy < sx) {
    // The height limits: bars left and right.
    rect.top = 0;
    rect.bottom = clientHeight;
    const double w = static_cast<double>(width) * static_cast<double>(sy);
    rect.left = TruncToInt32((static_cast<double>(clientWidth) - w) * 0.5);
    rect.right = TruncToInt32(w + static_cast<double>(rect.left));
  } else {
    // The width limits (equal factors included): bars above and below.
    rect.left = 0;
    rect.right = clientWidth;
    const double h = static_cast<double>(height) * static_cast<double>(sx);
    rect.top = TruncToInt32((static_cast<double>(clientHeight) - h) * 0.5);
    rect.bottom = TruncToInt32(h + static_cast<double>(rect.top));
  }
  return rect;
}

QuadPoint MapCorner(float cornerX, float cornerY, const PixelRect& viewRect, int32_t frameWidth) {
  if (frameWidth <= 0) {
    return QuadPoint{viewRect.left, viewRect.top};
  }
  const float s = SingleFactor(static_cast<int64_t>(viewRect.right) - viewRect.left, frameWidth);
  const double scale = static_cast<double>(s);
  return QuadPoint{TruncToInt32(static_cast<double>(TruncToInt32(cornerX)) * scale + viewRect.left),
                   TruncToInt32(static_cast<double>(TruncToInt32(cornerY)) * scale + viewRect.top)};
}

void CShowVideo::SetMessage(std::u16string text, uint32_t duration) {
  const uint32_t now = platform::TickCount();
  std::u16string previous;
  {
    MutexLock lock(m_messageMutex);
    previous = std::exchange(m_message, std::move(text));
    m_messageDuration = duration;
    m_messageTick = now;
  }
  // The old text is released outside the lock.
}

std::u16string CShowVideo::MessageToDraw() const {
  MutexLock lock(m_messageMutex);
  // Unsigned 32-bit difference: a tick wrap between SetMessage and now does not end it early.
  const uint32_t elapsed = platform::TickCount() - m_messageTick;
  return elapsed < m_messageDuration ? m_message : std::u16string();
}

void CShowVideo::UpdateViewRect(int32_t width, int32_t height, int32_t clientWidth,
                                int32_t clientHeight) {
  const bool sizeChanged = width != m_lastWidth || height != m_lastHeight;
  const bool clientChanged = clientWidth != m_viewClientWidth || clientHeight != m_viewClientHeight;
  if (!sizeChanged && !clientChanged) {
    return;
  }
  m_lastWidth = width;
  m_lastHeight = height;
  m_viewClientWidth = clientWidth;
  m_viewClientHeight = clientHeight;
  m_viewRect = ComputeViewRect(width, height, clientWidth, clientHeight);
  if (sizeChanged) {
    // Corners reported for frames of the old size are dropped.
    for (std::atomic<float>& value : m_quad) {
      value.store(0.0f, std::memory_order_relaxed);
    }
  }
}

int32_t CShowVideo::ReceiveFrame(const uint8_t* data, int32_t width, int32_t height,
                                 int32_t length) {
  if (data == nullptr || width <= 0 || height <= 0 || length <= 0) {
    return 0;
  }
  // Frames wider than the 32-bit frame layout allows have no stride and are not drawn.
  const int32_t stride = FrameStride(width);
  if (stride == 0) {
    return 0;
  }
  const std::shared_ptr<ui::PreviewSurface> surface = m_targetWindow.Load();
  if (!surface || !surface->IsAlive()) {
    // No window, or the window is gone: the frame is skipped.
    return 0;
  }
  try {
    MutexLock lock(m_frameMutex);
    const ui::SurfaceSize client = surface->ClientSize();
    UpdateViewRect(width, height, client.width, client.height);
    const PixelRect view = m_viewRect;

    // Back buffer: the client area in the bar colour, the frame stretched into the view rectangle.
    ui::Canvas canvas(client.width, client.height);
    if (!canvas.IsValid()) {
      return 0;
    }
    // The bars are filled around the view rather than under it: the stretch covers the view
    // whole, so the picture is the same as filling the client area first.
    const ui::CanvasRect viewRect{view.left, view.top, view.right, view.bottom};
    canvas.FillAround(viewRect, ColourOf(kBarColour));
    if (!canvas.StretchFrame(ui::BgrFrame{data, width, height, stride, static_cast<size_t>(length)},
                             viewRect)) {
      canvas.Fill(ColourOf(kBarColour));  // never leave the view's pixels undefined
    }

    if (m_showQuad.load(std::memory_order_relaxed) != 0) {
      std::array<ui::CanvasPoint, 5> points;
      for (size_t i = 0; i < 4; ++i) {
        const QuadPoint corner =
            MapCorner(m_quad[2 * i].load(std::memory_order_relaxed),
                      m_quad[2 * i + 1].load(std::memory_order_relaxed), view, width);
        points[i] = ui::CanvasPoint{corner.x, corner.y};
      }
      points[4] = points[0];
      canvas.DrawPolyline(points, ColourOf(kQuadColour), kQuadPenWidth);
    }

    const std::u16string message = MessageToDraw();
    if (!message.empty()) {
      canvas.DrawText(message, ui::CanvasPoint{kMessageLeft, kMessageTop},
                      ColourOf(kMessageColour));
    }

    canvas.PresentTo(*surface);
  } catch (const std::exception&) {
    // Out of memory while composing: the frame is skipped.
  }
  return 0;
}

}  // namespace velmora
