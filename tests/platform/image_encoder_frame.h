// SPDX-License-Identifier: Apache-2.0
// The frame the image-encoder fixture files were made from: 13 × 9 pixels of blue, green, red, in
// rows of 43 bytes (39 of pixels and 4 that no encoder may read, set to 0xA5). An odd width needs
// row padding in BMP and partial blocks in JPEG; the pixels are random from a fixed seed, which
// mt19937 makes the same on every system.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace velmora::testing {

inline constexpr uint32_t kFixtureWidth = 13;
inline constexpr uint32_t kFixtureHeight = 9;
inline constexpr uint32_t kFixtureStride = 43;

inline std::vector<uint8_t> EncoderFixtureFrame() {
  std::vector<uint8_t> bytes(size_t{kFixtureStride} * kFixtureHeight, 0xA5);
  std::mt19937 generator(20240613);
  for (uint32_t y = 0; y < kFixtureHeight; ++y) {
    for (uint32_t x = 0; x < kFixtureWidth * 3; ++x) {
      bytes[size_t{y} * kFixtureStride + x] = static_cast<uint8_t>(generator() >> 24);
    }
  }
  return bytes;
}

}  // namespace velmora::testing
