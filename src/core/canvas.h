// SPDX-License-Identifier: Apache-2.0
// An off-screen picture for one preview frame: fill, nearest-neighbour stretch of a frame, solid
// polylines and transparent text, then a one-step hand-over to a PreviewSurface.
//
// The header is free of toolkit types, so that platform-neutral code can compose pictures; each
// toolkit's drawing layer implements it (src/ui/qt/drawing draws with a QImage and QPainter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace velmora::ui {

class PreviewSurface;

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

struct CanvasPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// Right and bottom are exclusive.
struct CanvasRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A frame in the shared frame layout: `height` rows of `width` pixels, top row first, 3 bytes per
// pixel in blue, green, red order, rows `stride` bytes apart. Only the first `length` bytes at
// `data`, and never more than stride × height, are read; the part of the picture they do not cover
// reads as black.
struct BgrFrame {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  size_t length = 0;
};

// Created, drawn on and presented by one thread; not shared. Drawing calls on an invalid canvas do
// nothing.
class Canvas {
 public:
  // A picture of width × height pixels with undefined contents. Invalid when either side is not
  // positive or the pixels cannot be allocated.
  Canvas(int32_t width, int32_t height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  bool IsValid() const;
  int32_t Width() const;
  int32_t Height() const;

  // Fills the rectangle (clipped to the canvas) with a solid colour.
  void FillRect(CanvasRect rect, Rgb colour);
  void Fill(Rgb colour);
  // Fills everything outside `hole` (all of the canvas when the hole is empty): the bars around a
  // picture that is about to be stretched into the hole.
  void FillAround(CanvasRect hole, Rgb colour);

  // Stretches the whole frame onto `destination` by picking, for each destination pixel, the source
  // pixel under its centre: no neighbouring pixels are blended. Destination pixels outside the
  // canvas are skipped; the mapping still spans the whole destination rectangle. Returns false,
  // drawing nothing, for an invalid canvas or a frame without data, size or a whole row stride.
  bool StretchFrame(const BgrFrame& frame, CanvasRect destination);

  // Lines from each point to the next with a solid pen of `penWidth` pixels, no antialiasing.
  // Closing the figure is the caller's choice of points.
  void DrawPolyline(std::span<const CanvasPoint> points, Rgb colour, int32_t penWidth);

  // Text on a transparent background with its top-left corner at `topLeft`, in a font with CJK
  // glyphs, without antialiasing. Needs a running GUI application; without one nothing is drawn.
  void DrawText(std::u16string_view text, CanvasPoint topLeft, Rgb colour);

  // Colour at (x, y), or black outside the canvas. For tests and diagnostics.
  Rgb PixelAt(int32_t x, int32_t y) const;

  // Hands the picture to `surface` (one of the same drawing layer's surfaces) in one step. The
  // canvas is invalid afterwards.
  void PresentTo(PreviewSurface& surface);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velmora::ui
