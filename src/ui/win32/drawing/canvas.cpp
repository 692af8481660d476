// SPDX-License-Identifier: Apache-2.0
// The canvas of the GDI drawing layer: a memory device context with a 32-bit top-down DIB section
// of the canvas's size as its bitmap (blue, green, red and an unused byte per pixel, the frame's
// byte order). Fills and the stretch write the section's pixels directly; lines and text are GDI's,
// drawn into the same context; presenting is one BitBlt into the preview control
// (preview_surface.h). Every GDI object a canvas uses (the context, the section, a pen, a
// font) is made and deleted within the canvas's life, which is one frame.
//
// The stretch is a nearest-neighbour loop into the section, not StretchBlt: under Wine a
// 1600 × 1200 frame takes about 11–12 ms through StretchBlt in COLORONCOLOR mode, plus 5.5–6 ms to
// make and fill a frame-sized DIB for it, against about 2 ms for the loop with everything else.
// Both drop rows and columns without averaging; the loop picks the source pixel under each
// destination pixel's centre, as the Qt layer does, where Wine's StretchBlt is off by one now and
// then.
#include "core/canvas.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/pixel_rows.h"
#include "ui/win32/drawing/preview_surface.h"

// windows.h names DrawTextA or DrawTextW DrawText; the canvas's operation keeps its own name.
#undef DrawText

namespace velmora::ui {
namespace {

uint32_t ToPixel(Rgb colour) {
  return (static_cast<uint32_t>(colour.red) << 16) | (static_cast<uint32_t>(colour.green) << 8) |
         static_cast<uint32_t>(colour.blue);
}

}  // namespace

struct Canvas::Impl {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previousBitmap = nullptr;
  uint32_t* pixels = nullptr;  // top row first, width words per row
  int32_t width = 0;
  int32_t height = 0;

  Impl(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) {
      return;
    }
    dc = ::CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
      return;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
      Release();
      return;
    }
    previousBitmap = ::SelectObject(dc, bitmap);
    pixels = static_cast<uint32_t*>(bits);
    width = w;
    height = h;
  }

  ~Impl() { Release(); }

  void Release() {
    if (dc != nullptr && previousBitmap != nullptr) {
      ::SelectObject(dc, previousBitmap);
    }
    if (bitmap != nullptr) {
      ::DeleteObject(bitmap);
    }
    if (dc != nullptr) {
      ::DeleteDC(dc);
    }
    dc = nullptr;
    bitmap = nullptr;
    previousBitmap = nullptr;
    pixels = nullptr;
    width = 0;
    height = 0;
  }

  // GDI may batch its drawing calls: they must have landed before the pixels are read or written.
  uint32_t* Pixels() {
    ::GdiFlush();
    return pixels;
  }

  PixelRows Rows() { return PixelRows{Pixels(), width, height, static_cast<size_t>(width)}; }
};

Canvas::Canvas(int32_t width, int32_t height) : m_impl(std::make_unique<Impl>(width, height)) {}

Canvas::~Canvas() = default;

bool Canvas::IsValid() const {
  return m_impl && m_impl->pixels != nullptr;
}

int32_t Canvas::Width() const {
  return IsValid() ? m_impl->width : 0;
}

int32_t Canvas::Height() const {
  return IsValid() ? m_impl->height : 0;
}

void Canvas::FillRect(CanvasRect rect, Rgb colour) {
  if (!IsValid()) {
    return;
  }
  FillPixelRect(m_impl->Rows(), rect, ToPixel(colour));
}

bool Canvas::StretchFrame(const BgrFrame& frame, CanvasRect destination) {
  if (!IsValid()) {
    return false;
  }
  return StretchFrameIntoPixels(m_impl->Rows(), frame, destination, 0);
}

void Canvas::DrawPolyline(std::span<const CanvasPoint> points, Rgb colour, int32_t penWidth) {
  if (!IsValid() || points.size() < 2) {
    return;
  }
  std::vector<POINT> gdiPoints;
  gdiPoints.reserve(points.size());
  for (const CanvasPoint& point : points) {
    gdiPoints.push_back(POINT{point.x, point.y});
  }
  HPEN pen =
      ::CreatePen(PS_SOLID, std::max(penWidth, 1), RGB(colour.red, colour.green, colour.blue));
  if (pen == nullptr) {
    return;
  }
  HDC dc = m_impl->dc;
  const HGDIOBJ previousPen = ::SelectObject(dc, pen);
  ::MoveToEx(dc, gdiPoints[0].x, gdiPoints[0].y, nullptr);
  for (size_t i = 1; i < gdiPoints.size(); ++i) {
    ::LineTo(dc, gdiPoints[i].x, gdiPoints[i].y);
  }
  ::SelectObject(dc, previousPen);
  ::DeleteObject(pen);
}

void Canvas::DrawText(std::u16string_view text, CanvasPoint topLeft, Rgb colour) {
  if (!IsValid() || text.empty()) {
    return;
  }
  // The context's default font has no CJK glyphs; the GUI font (MS Shell Dlg, which the system
  // links to a CJK face) has them. It is drawn without antialiasing.
  LOGFONTW description{};
  if (::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof(description), &description) == 0) {
    return;
  }
  description.lfQuality = NONANTIALIASED_QUALITY;
  HFONT font = ::CreateFontIndirectW(&description);
  if (font == nullptr) {
    return;
  }
  HDC dc = m_impl->dc;
  const HGDIOBJ previousFont = ::SelectObject(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(colour.red, colour.green, colour.blue));
  ::TextOutW(dc, topLeft.x, topLeft.y, reinterpret_cast<const wchar_t*>(text.data()),
             static_cast<int>(std::min<size_t>(text.size(), 0x7fffffff)));
  ::SelectObject(dc, previousFont);
  ::DeleteObject(font);
}

Rgb Canvas::PixelAt(int32_t x, int32_t y) const {
  if (!IsValid() || x < 0 || y < 0 || x >= m_impl->width || y >= m_impl->height) {
    return Rgb{};
  }
  const uint32_t value =
      m_impl->Pixels()[static_cast<size_t>(y) * static_cast<size_t>(m_impl->width) +
                       static_cast<size_t>(x)];
  return Rgb{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
             static_cast<uint8_t>(value)};
}

void Canvas::PresentTo(PreviewSurface& surface) {
  if (!IsValid()) {
    return;
  }
  // Every surface of a Windows build comes from this drawing layer.
  if (auto* target = dynamic_cast<Win32PreviewSurface*>(&surface)) {
    ::GdiFlush();
    static_cast<void>(target->Present(m_impl->dc, m_impl->width, m_impl->height));
  }
  m_impl->Release();
}

}  // namespace velmora::ui
