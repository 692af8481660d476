// SPDX-License-Identifier: Apache-2.0
// The image encoder on Linux: TurboJPEG for JPEG, libpng for PNG, libtiff for TIFF
// (tiff_encoder.cpp, shared with Windows) and a BMP writer of its own. None of them loads anything
// at run time, and the files decode to the same pixels as those of OpenCV's codecs, which the
// library used before (its tests compare the two): JPEG with libjpeg's tables of the quality, 4:2:0
// chroma and the accurate integer DCT; PNG with the sub filter, zlib's fastest level and run-length
// strategy; TIFF with LZW and horizontal differencing in strips of about 8 KiB; BMP bottom-up with
// rows padded to 4 bytes, grey through a palette.
//
// Threads: any thread; every call makes and frees its own codec state. No codec reports anything
// on the process's streams: libpng's messages go to handlers of this file, libtiff's to those of
// tiff_encoder.cpp.
#include "platform/image_encoder.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "platform/tiff_encoder.h"

namespace velmora::platform {
namespace {

// ---- JPEG -------------------------------------------------------------------------------------

EncodeStatus EncodeJpeg(const PixelView& picture, int quality, std::vector<uint8_t>& encoded) {
  // TurboJPEG takes sides and the row pitch as int; JPEG itself ends at 65500 pixels a side.
  if (picture.stride > static_cast<uint32_t>(INT32_MAX)) {
    return EncodeStatus::kEncoderFailed;
  }
  const int pixelFormat = picture.channels == 1   ? TJPF_GRAY
                          : picture.channels == 3 ? TJPF_BGR
                                                  : TJPF_BGRX;  // alpha is dropped
  const int subsampling = picture.channels == 1 ? TJSAMP_GRAY : TJSAMP_420;
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) {
    return EncodeStatus::kEncoderFailed;
  }
  // The output buffer starts small and grows as the scan is written (no TJFLAG_NOREALLOC), so a
  // picture does not first reserve its worst-case size.
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  const int result =
      tjCompress2(handle, picture.pixels, static_cast<int>(picture.width),
                  static_cast<int>(picture.stride), static_cast<int>(picture.height), pixelFormat,
                  &output, &outputSize, subsampling, quality, TJFLAG_ACCURATEDCT);
  tjDestroy(handle);
  EncodeStatus status = EncodeStatus::kEncoderFailed;
  if (result == 0 && output != nullptr && outputSize > 0) {
    try {
      encoded.assign(output, output + outputSize);
      status = EncodeStatus::kOk;
    } catch (const std::exception&) {
      encoded.clear();
    }
  }
  tjFree(output);
  return status;
}

// ---- PNG --------------------------------------------------------------------------------------

// libpng reports an error by calling the error function, which must not return: it jumps back to
// the encode (only plain data lives in the frames it jumps over).
[[noreturn]] void PngError(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}

void PngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bool written = true;
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::exception&) {
    written = false;
  }
  if (!written) {
    png_error(png, "out of memory");
  }
}

void PngFlush(png_structp /*png*/) {}

// The compression, in a frame of its own that holds only plain data, as setjmp needs.
bool CompressPng(const PixelView& picture, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngError, &PngWarning);
  if (png == nullptr) {
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, &PngWrite, &PngFlush);
  const int colourType = picture.channels == 1   ? PNG_COLOR_TYPE_GRAY
                         : picture.channels == 3 ? PNG_COLOR_TYPE_RGB
                                                 : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, picture.width, picture.height, 8, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 1);     // Z_BEST_SPEED
  png_set_compression_strategy(png, 3);  // Z_RLE
  png_write_info(png, info);
  if (picture.channels > 1) {
    png_set_bgr(png);  // the rows are blue, green, red (and alpha)
  }
  for (uint32_t y = 0; y < picture.height; ++y) {
    // libpng only reads the rows it is given.
    png_write_row(png, const_cast<png_bytep>(picture.pixels + uint64_t{picture.stride} * y));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

EncodeStatus EncodePng(const PixelView& picture, std::vector<uint8_t>& encoded) {
  if (!CompressPng(picture, &encoded)) {
    encoded = {};
    return EncodeStatus::kEncoderFailed;
  }
  return EncodeStatus::kOk;
}

// ---- BMP --------------------------------------------------------------------------------------

void PutU16(uint8_t*& at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at += 2;
}

void PutU32(uint8_t*& at, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    *at++ = static_cast<uint8_t>(value >> shift);
  }
}

// Bottom-up rows of width × channels bytes padded to 4, after the 14-byte file header, the 40-byte
// information header and, for grey, a palette of the 256 grey levels. Four channels are written
// as 32 bits a pixel without compression, alpha in the fourth byte.
EncodeStatus EncodeBmp(const PixelView& picture, std::vector<uint8_t>& encoded) {
  constexpr uint32_t kHeaderBytes = 14 + 40;
  const uint32_t paletteBytes = picture.channels == 1 ? 256 * 4 : 0;
  const uint64_t rowBytes = uint64_t{picture.width} * picture.channels;
  const uint64_t paddedRow = (rowBytes + 3) & ~uint64_t{3};
  const uint64_t fileBytes = kHeaderBytes + paletteBytes + paddedRow * picture.height;
  // The header's sizes are 32-bit and its sides signed 32-bit.
  if (fileBytes > UINT32_MAX || picture.width > static_cast<uint32_t>(INT32_MAX) ||
      picture.height > static_cast<uint32_t>(INT32_MAX)) {
    return EncodeStatus::kEncoderFailed;
  }
  try {
    encoded.assign(static_cast<size_t>(fileBytes), 0);  // padding and reserved fields are zero
  } catch (const std::exception&) {
    encoded = {};
    return EncodeStatus::kEncoderFailed;
  }
  uint8_t* at = encoded.data();
  *at++ = 'B';
  *at++ = 'M';
  PutU32(at, static_cast<uint32_t>(fileBytes));
  PutU32(at, 0);  // reserved
  PutU32(at, kHeaderBytes + paletteBytes);
  PutU32(at, 40);
  PutU32(at, picture.width);
  PutU32(at, picture.height);  // positive: the first row stored is the bottom one
  PutU16(at, 1);               // planes
  PutU16(at, 8 * picture.channels);
  PutU32(at, 0);  // no compression
  PutU32(at, 0);  // image size: may be 0 without compression
  PutU32(at, 0);  // horizontal resolution
  PutU32(at, 0);  // vertical resolution
  PutU32(at, 0);  // colours used: all of the palette
  PutU32(at, 0);  // important colours: all
  for (uint32_t level = 0; level < paletteBytes / 4; ++level) {
    at[0] = at[1] = at[2] = static_cast<uint8_t>(level);
    at += 4;
  }
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* source = picture.pixels + uint64_t{picture.stride} * (picture.height - 1 - y);
    std::memcpy(at + paddedRow * y, source, static_cast<size_t>(rowBytes));
  }
  return EncodeStatus::kOk;
}

}  // namespace

EncodeStatus EncodeImage(const PixelView& picture, ImageFormat format, int jpegQuality,
                         std::vector<uint8_t>& encoded) noexcept {
  encoded.clear();
  const EncodeStatus checked = CheckEncodeArguments(picture, format, jpegQuality);
  if (checked != EncodeStatus::kOk) {
    return checked;
  }
  try {
    switch (format) {
      case ImageFormat::kJpeg:
        return EncodeJpeg(picture, jpegQuality, encoded);
      case ImageFormat::kPng:
        return EncodePng(picture, encoded);
      case ImageFormat::kTiff:
        return EncodeTiff(picture, encoded);
      case ImageFormat::kBmp:
        return EncodeBmp(picture, encoded);
    }
  } catch (const std::exception&) {
    // Out of memory outside the codecs' own checks.
  }
  encoded = {};
  return EncodeStatus::kEncoderFailed;
}

}  // namespace velmora::platform
