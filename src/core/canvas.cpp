// SPDX-License-Identifier: Apache-2.0
// The canvas operations made of its others, the same for every toolkit's canvas.
#include "core/canvas.h"

namespace velmora::ui {

void Canvas::Fill(Rgb colour) {
  FillRect(CanvasRect{0, 0, Width(), Height()}, colour);
}

void Canvas::FillAround(CanvasRect hole, Rgb colour) {
  const int32_t width = Width();
  const int32_t height = Height();
  // Above and below, then left and right of the hole's rows. An inverted or empty hole leaves
  // the strips overlapping, so they cover everything.
  FillRect(CanvasRect{0, 0, width, hole.top}, colour);
  FillRect(CanvasRect{0, hole.bottom, width, height}, colour);
  FillRect(CanvasRect{0, hole.top, hole.left, hole.bottom}, colour);
  FillRect(CanvasRect{hole.right, hole.top, width, hole.bottom}, colour);
}

}  // namespace velmora::ui
