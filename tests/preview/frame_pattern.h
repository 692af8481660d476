// SPDX-License-Identifier: Apache-2.0
// Test frames in the shared frame layout whose every pixel encodes its own coordinates, so that a
// drawn pixel tells which source pixel it came from (and a blend of two pixels decodes to neither).
#pragma once

#include <cstdint>
#include <vector>

#include "core/frame_interfaces.h"

namespace velmora::testing {

struct PatternFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  std::vector<uint8_t> bytes;
};

// Blue = x low byte, green = y low byte, red = x high nibble | y high nibble << 4 (sides up to
// 4096). Row padding is filled with 0xee.
inline PatternFrame MakePatternFrame(int32_t width, int32_t height) {
  PatternFrame frame{width, height, FrameStride(width), {}};
  frame.bytes.assign(FrameBytes(width, height), 0xee);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* pixel = frame.bytes.data() + static_cast<size_t>(y) * frame.stride + 3 * x;
      pixel[0] = static_cast<uint8_t>(x & 0xff);
      pixel[1] = static_cast<uint8_t>(y & 0xff);
      pixel[2] = static_cast<uint8_t>(((x >> 8) & 0xf) | (((y >> 8) & 0xf) << 4));
    }
  }
  return frame;
}

struct SourcePixel {
  int32_t x = 0;
  int32_t y = 0;
};

inline SourcePixel DecodePatternPixel(uint8_t red, uint8_t green, uint8_t blue) {
  return SourcePixel{blue | ((red & 0xf) << 8), green | ((red >> 4) << 8)};
}

// Whether source pixel `s` of a side of `sourceSize` lies under destination pixel `d` of a side of
// `destinationSize` stretched over it: the two pixel spans overlap.
inline bool UnderDestinationPixel(int64_t s, int64_t d, int64_t sourceSize,
                                  int64_t destinationSize) {
  return s >= 0 && s < sourceSize && s * destinationSize < (d + 1) * sourceSize &&
         (s + 1) * destinationSize > d * sourceSize;
}

}  // namespace velmora::testing
