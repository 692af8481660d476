// SPDX-License-Identifier: Apache-2.0
// Image files whose header claims another size than their data holds: a decompression bomb is a
// small file whose header claims a huge picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::testing {

// Rewrites the width and height of the first start-of-frame segment of a JPEG file; false when
// there is none.
inline bool ClaimJpegSize(std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height) {
  size_t at = 2;
  while (at + 9 < jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (marker == 0xC0 || marker == 0xC2) {
      jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<uint8_t>(height);
      jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<uint8_t>(width);
      return true;
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace velmora::testing
