// SPDX-License-Identifier: Apache-2.0
#include "jpeg_payloads.h"

#include <algorithm>
#include <cstddef>

namespace velmora::testing {

std::vector<uint8_t> TwoToneBgr(int width, int height, const uint8_t top[3],
                                const uint8_t bottom[3]) {
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* colour = y < height / 2 ? top : bottom;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Squares of 4 × 4 pixels alternate between -3 and +3, so a channel of 5 becomes 2 or 8;
        // the clamp keeps 255 + 3 from wrapping to 2.
        const int texture = ((x / 4 + y / 4) % 2) * 6 - 3;
        bgr[(static_cast<size_t>(y) * width + x) * 3 + c] =
            static_cast<uint8_t>(std::clamp(colour[c] + texture, 0, 255));
      }
    }
  }
  return bgr;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& bgr, int width, int height) {
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> result;
  // A failed compression leaves `result` empty.
  if (tjCompress2(handle, bgr.data(), width, width * 3, height, TJPF_BGR, &jpeg, &size, TJSAMP_422,
                  90, 0) == 0) {
    result.assign(jpeg, jpeg + size);
  }
  // TurboJPEG allocated this buffer, since `jpeg` went in null, so tjFree must release it.
  tjFree(jpeg);
  tjDestroy(handle);
  return result;
}

std::vector<uint8_t> StripHuffmanTables(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    // The big-endian length counts its own two bytes but not the marker's: 0x01 0xA2 is 418, so
    // the next segment starts 420 bytes on.
    const size_t length = (static_cast<size_t>(jpeg[at + 2]) << 8) | jpeg[at + 3];
    if (marker == 0xDA) {  // start of scan: the rest is entropy data and EOI
      out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at), jpeg.end());
      return out;
    }
    if (marker != 0xC4) {
      out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at),
                 jpeg.begin() + static_cast<ptrdiff_t>(at + 2 + length));
    }
    at += 2 + length;
  }
  // Reached when the data ends, or a segment does not begin with 0xFF, before a scan is found.
  return {};
}

}  // namespace velmora::testing
