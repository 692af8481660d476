// SPDX-License-Identifier: Apache-2.0
// Encoding a picture held in memory into the bytes of an image file: BMP, JPEG, PNG or TIFF, and
// on Windows decoding such a file back into pixels. Each operating system has its own codecs behind
// these functions (TurboJPEG, libpng and libtiff on Linux; Windows Imaging Component and libjpeg on
// Windows), and their encoders agree on what a file decodes to: the same pixels for the lossless
// formats, and for JPEG libjpeg's quantisation tables of the quality and 4:2:0 chroma subsampling.
//
// Threads: any thread may call EncodeImage and DecodeImage; calls share nothing. On Windows a call
// makes the COM library usable on its thread for its own duration if the thread has no apartment
// yet, and never changes the apartment a thread already has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::platform {

enum class ImageFormat { kBmp, kJpeg, kPng, kTiff };

// Pixels in memory: `height` rows of `stride` bytes, top row first. Each pixel is `channels`
// bytes: 1 (grey), 3 (blue, green, red) or 4 (blue, green, red, alpha). Bytes past
// width × channels in a row are never read.
struct PixelView {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  uint32_t stride = 0;
};

enum class EncodeStatus {
  kOk,
  kInvalidPicture,  // no pixels, a side of 0 or over INT32_MAX, another channel count, short rows
  kInvalidQuality,  // a JPEG quality outside 1 to 100
  kEncoderFailed,   // the codec refused the picture or failed, or memory ran out
};

// Encodes `picture` as `format` into `encoded`, which holds exactly the file's bytes on kOk and is
// empty otherwise. `jpegQuality` (1 to 100) is read for JPEG only. Never throws.
EncodeStatus EncodeImage(const PixelView& picture, ImageFormat format, int jpegQuality,
                         std::vector<uint8_t>& encoded) noexcept;

#ifdef _WIN32
// Decoding, for the simulated camera's page (Linux reads it with OpenCV's codec module, loaded at
// run time: see core/image_file.h).

// A decoded picture: `height` rows of width × 3 bytes (blue, green, red), top row first, no
// padding.
struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Decodes the `size` bytes of an image file in any format the system's codecs read (BMP, JPEG, PNG
// and TIFF at least) into blue, green and red. Grey and alpha pictures are converted. False, with
// `image` empty, when the bytes are no picture the codecs can read or memory runs out. Never
// throws.
bool DecodeImage(const uint8_t* data, size_t size, DecodedImage& image) noexcept;
#endif

// The checks every implementation makes before encoding; kOk when the picture can be encoded.
inline EncodeStatus CheckEncodeArguments(const PixelView& picture, ImageFormat format,
                                         int jpegQuality) noexcept {
  constexpr uint32_t kMaxSide = 0x7FFFFFFF;  // both codecs index rows and columns with int
  if (picture.pixels == nullptr || picture.width == 0 || picture.height == 0 ||
      picture.width > kMaxSide || picture.height > kMaxSide ||
      (picture.channels != 1 && picture.channels != 3 && picture.channels != 4) ||
      uint64_t{picture.width} * picture.channels > picture.stride) {
    return EncodeStatus::kInvalidPicture;
  }
  if (format == ImageFormat::kJpeg && (jpegQuality < 1 || jpegQuality > 100)) {
    return EncodeStatus::kInvalidQuality;
  }
  return EncodeStatus::kOk;
}

}  // namespace velmora::platform
