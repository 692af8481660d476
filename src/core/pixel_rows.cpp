// SPDX-License-Identifier: Apache-2.0
#include "core/pixel_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace velmora::ui {
namespace {

// Source index under the centre of destination index `d` of `destinationSize`, for a source of
// `sourceSize`: floor((d + 0.5) × sourceSize / destinationSize), in exact integer arithmetic.
// With d below 2^32 and a source side below 2^31 the product stays below 2^64.
uint64_t CentreSample(uint64_t d, uint64_t sourceSize, uint64_t destinationSize) {
  return ((2 * d + 1) * sourceSize) / (2 * destinationSize);
}

static_assert(std::endian::native == std::endian::little,
              "the stretch reads a pixel's blue, green and red bytes as one little-endian word");

}  // namespace

void FillPixelRect(const PixelRows& target, CanvasRect rect, uint32_t value) {
  const int32_t left = std::max(rect.left, 0);
  const int32_t top = std::max(rect.top, 0);
  const int32_t right = std::min(rect.right, target.width);
  const int32_t bottom = std::min(rect.bottom, target.height);
  if (target.pixels == nullptr || left >= right || top >= bottom) {
    return;
  }
  for (int32_t y = top; y < bottom; ++y) {
    uint32_t* row = target.pixels + static_cast<size_t>(y) * target.rowPixels;
    std::fill(row + left, row + right, value);
  }
}

bool StretchFrameIntoPixels(const PixelRows& target, const BgrFrame& frame, CanvasRect destination,
                            uint32_t highBits) {
  if (target.pixels == nullptr || frame.data == nullptr || frame.width <= 0 || frame.height <= 0 ||
      frame.stride < 3 * static_cast<int64_t>(frame.width)) {
    return false;
  }
  const int64_t destinationWidth = static_cast<int64_t>(destination.right) - destination.left;
  const int64_t destinationHeight = static_cast<int64_t>(destination.bottom) - destination.top;
  if (destinationWidth <= 0 || destinationHeight <= 0) {
    return true;
  }
  const int32_t left = std::max(destination.left, 0);
  const int32_t top = std::max(destination.top, 0);
  const int32_t right = std::min(destination.right, target.width);
  const int32_t bottom = std::min(destination.bottom, target.height);
  if (left >= right || top >= bottom) {
    return true;
  }

  // Byte offset within a row of the source pixel for each destination column.
  std::vector<size_t> columnOffsets(static_cast<size_t>(right - left));
  for (int32_t x = left; x < right; ++x) {
    const uint64_t sx =
        CentreSample(static_cast<uint64_t>(x - int64_t{destination.left}),
                     static_cast<uint64_t>(frame.width), static_cast<uint64_t>(destinationWidth));
    columnOffsets[static_cast<size_t>(x - left)] = static_cast<size_t>(sx) * 3;
  }

  const size_t stride = static_cast<size_t>(frame.stride);
  const size_t rowBytes = static_cast<size_t>(frame.width) * 3;
  // Whatever the length claims, nothing beyond the frame's own rows is read.
  const size_t length = std::min(frame.length, stride * static_cast<size_t>(frame.height));
  const size_t count = columnOffsets.size();
  auto sourceRowStart = [&](int32_t y) {
    const uint64_t sy =
        CentreSample(static_cast<uint64_t>(y - int64_t{destination.top}),
                     static_cast<uint64_t>(frame.height), static_cast<uint64_t>(destinationHeight));
    return static_cast<size_t>(sy) * stride;
  };
  // A frame that a camera has just delivered is mostly out of the cache, and the rows sampled lie
  // far apart: the processor's own prefetching follows a row but stalls at every jump to the next
  // one. So while one row is sampled, the row kRowsAhead further down is fetched, one cache line
  // every few pixels (fetched all at once, its lines would hold up the row at hand instead).
  constexpr int32_t kRowsAhead = 2;
  constexpr size_t kCacheLine = 64;
  const size_t firstByte = columnOffsets.front();
  const size_t spanBytes = columnOffsets.back() + 3 - firstByte;
  const size_t pixelsPerFetch = std::max<size_t>(1, count / (spanBytes / kCacheLine + 1));
  for (int32_t y = top; y < bottom; ++y) {
    const size_t rowStart = sourceRowStart(y);
    const size_t available = rowStart < length ? length - rowStart : 0;
    const uint8_t* row = frame.data + (rowStart < length ? rowStart : 0);
    uint32_t* out =
        target.pixels + static_cast<size_t>(y) * target.rowPixels + static_cast<size_t>(left);
    if (available > rowBytes) {
      // The part of the row kRowsAhead further down that will be sampled, where the frame has it.
      size_t fetch = 0;
      size_t fetchEnd = 0;
      if (y + kRowsAhead < bottom) {
        fetch = sourceRowStart(y + kRowsAhead) + firstByte;
        fetchEnd = fetch < length ? std::min(fetch + spanBytes, length) : 0;
      }
      size_t untilFetch = 0;
      // At least one byte follows the row, so every pixel can be read as one 32-bit word: blue,
      // green and red in its low three bytes (little-endian), the rows' own order.
      for (size_t i = 0; i < count; ++i) {
        if (untilFetch == 0) {
          if (fetch < fetchEnd) {
            __builtin_prefetch(frame.data + fetch);
            fetch += kCacheLine;
          }
          untilFetch = pixelsPerFetch;
        }
        --untilFetch;
        uint32_t word;
        std::memcpy(&word, row + columnOffsets[i], sizeof(word));
        out[i] = highBits | (word & 0x00ffffffu);
      }
    } else {
      // The last row of the buffer, or a row running past its end: byte by byte, and what is
      // missing reads as black.
      for (size_t i = 0; i < count; ++i) {
        const size_t offset = columnOffsets[i];
        if (available >= 3 && offset <= available - 3) {
          const uint8_t* pixel = row + offset;
          out[i] = highBits | (static_cast<uint32_t>(pixel[2]) << 16) |
                   (static_cast<uint32_t>(pixel[1]) << 8) | static_cast<uint32_t>(pixel[0]);
        } else {
          out[i] = highBits;
        }
      }
    }
  }
  return true;
}

}  // namespace velmora::ui
