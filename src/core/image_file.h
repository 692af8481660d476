// SPDX-License-Identifier: Apache-2.0
// Reading an image file within a stated number of pixels. A compressed file of a few kilobytes can
// claim 30000 × 30000 pixels, and decoding it takes gigabytes and many seconds; so the size the
// file's header claims is read first, and a file that claims more than the limit, or whose size
// cannot be read from its header, is refused before anything is decoded.
//
// The header is read for JPEG, PNG, BMP, TIFF (classic and BigTIFF, the first page), WebP, the
// portable formats PBM, PGM, PPM and PFM, and Sun raster: OpenCV recognises a file by its first
// bytes, and so does this reader. Other formats are refused.
//
// Threads: any thread; nothing is shared.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace velmora::imaging {

// The limit of the tools and the simulated camera's document: 50 million pixels, for example
// 8660 × 5773 (a main-head frame has 1.92 million). Decoded to 8-bit colour that is 150 MB, and the
// largest snapshot-layout frame of that many pixels stays below 2 GiB.
inline constexpr int64_t kMaxImagePixels = 50'000'000;

struct ImageSize {
  int64_t width = 0;
  int64_t height = 0;
};

// The width and height the header of the file at `path` claims; nothing when the file cannot be
// opened, is not one of the formats above, or its header is cut short or claims no pixels.
std::optional<ImageSize> ReadImageSize(const std::string& path);

// The file as 8-bit blue, green, red, read only when its header claims at most `maxPixels` pixels,
// and decoded by the system's codecs (platform::DecodeImageFile). On refusal or failure: an empty
// image, and `error` says why, starting with the path in quotes.
cv::Mat ReadColourImage(const std::string& path, int64_t maxPixels, std::string& error);

}  // namespace velmora::imaging
