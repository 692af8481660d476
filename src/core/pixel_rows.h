// SPDX-License-Identifier: Apache-2.0
// The pixel loops both toolkits' canvases share: each holds its picture as rows of 32-bit words
// 0xAARRGGBB (Qt's RGB32 image, a 32-bit GDI DIB section), so filling and the nearest-neighbour
// stretch of core/canvas.h are written once here, without toolkit types.
//
// Threads: the caller's; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/canvas.h"

namespace velmora::ui {

// A canvas's pixels: `height` rows of `width` words, rows `rowPixels` words apart, top row first.
struct PixelRows {
  uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t rowPixels = 0;
};

// Fills `rect`, clipped to the rows, with `value`.
void FillPixelRect(const PixelRows& target, CanvasRect rect, uint32_t value);

// Canvas::StretchFrame on these rows (see core/canvas.h for what is sampled, skipped and refused),
// each pixel written as 0xRRGGBB with `highBits` (the toolkit's alpha byte) or-ed in. False,
// writing nothing, for a frame without data, size or a whole row stride.
bool StretchFrameIntoPixels(const PixelRows& target, const BgrFrame& frame, CanvasRect destination,
                            uint32_t highBits);

}  // namespace velmora::ui
