// SPDX-License-Identifier: Apache-2.0
#include "platform/tiff_encoder.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace velmora::platform {
namespace {

// A file in memory for libtiff: the bytes written so far and the position of the next write.
struct MemoryFile {
  std::vector<uint8_t>* bytes = nullptr;
  uint64_t position = 0;
};

tmsize_t TiffRead(thandle_t /*handle*/, void* /*buffer*/, tmsize_t /*size*/) {
  return 0;  // write-only
}

tmsize_t TiffWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0) {
    return -1;
  }
  const uint64_t end = file->position + static_cast<uint64_t>(size);
  try {
    if (end > file->bytes->size()) {
      file->bytes->resize(end);
    }
  } catch (const std::exception&) {
    return -1;
  }
  std::memcpy(file->bytes->data() + file->position, buffer, static_cast<size_t>(size));
  file->position = end;
  return size;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) {
    base = file->position;
  } else if (whence == SEEK_END) {
    base = file->bytes->size();
  }
  file->position = base + offset;
  return file->position;
}

int TiffClose(thandle_t /*handle*/) {
  return 0;
}

toff_t TiffSize(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->bytes->size();
}

int TiffMap(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) {
  return 0;
}

void TiffUnmap(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

// Messages of the one file being written; 1 keeps them from the process's global handlers.
int TiffMessage(TIFF* /*tiff*/, void* /*user*/, const char* /*module*/, const char* /*format*/,
                va_list /*arguments*/) {
  return 1;
}

void CloseTiff(TIFF* tiff) {
  TIFFClose(tiff);
}

}  // namespace

EncodeStatus EncodeTiff(const PixelView& picture, std::vector<uint8_t>& encoded) {
  const uint64_t rowBytes = uint64_t{picture.width} * picture.channels;
  if (rowBytes > static_cast<uint64_t>(INT32_MAX)) {
    return EncodeStatus::kEncoderFailed;
  }
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                       &TIFFOpenOptionsFree);
  if (!options) {
    return EncodeStatus::kEncoderFailed;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &TiffMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &TiffMessage, nullptr);
  MemoryFile file{&encoded, 0};
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(
      TIFFClientOpenExt("picture.tif", "w", &file, &TiffRead, &TiffWrite, &TiffSeek, &TiffClose,
                        &TiffSize, &TiffMap, &TiffUnmap, options.get()),
      &CloseTiff);
  if (!tiff) {
    return EncodeStatus::kEncoderFailed;
  }
  // Strips of about 8 KiB, at least one row each.
  const uint32_t rowsPerStrip = static_cast<uint32_t>(
      std::clamp<uint64_t>(8192 / rowBytes, 1, std::max<uint32_t>(picture.height, 1)));
  const bool colour = picture.channels > 1;
  bool ok = TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, picture.width) == 1 &&
            TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, picture.height) == 1 &&
            TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
            TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
            TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC,
                         colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) == 1 &&
            TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, picture.channels) == 1 &&
            TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1 &&
            TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(tiff.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1 &&
            TIFFSetField(tiff.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1;
  // One row at a time in red, green, blue (and alpha) order; libtiff may change the row it is
  // given (the predictor works in place), so even a grey row is copied first.
  std::unique_ptr<uint8_t[]> row(ok ? new (std::nothrow) uint8_t[rowBytes] : nullptr);
  ok = ok && row != nullptr;
  for (uint32_t y = 0; ok && y < picture.height; ++y) {
    const uint8_t* source = picture.pixels + uint64_t{picture.stride} * y;
    if (colour) {
      const uint32_t channels = picture.channels;
      for (uint32_t x = 0; x < picture.width; ++x) {
        const uint8_t* pixel = source + uint64_t{x} * channels;
        uint8_t* target = row.get() + uint64_t{x} * channels;
        target[0] = pixel[2];
        target[1] = pixel[1];
        target[2] = pixel[0];
        if (channels == 4) {
          target[3] = pixel[3];
        }
      }
    } else {
      std::memcpy(row.get(), source, rowBytes);
    }
    ok = TIFFWriteScanline(tiff.get(), row.get(), y, 0) == 1;
  }
  ok = ok && TIFFWriteDirectory(tiff.get()) == 1;
  tiff.reset();  // flushes what is left, then closes
  if (!ok || encoded.empty()) {
    encoded = {};
    return EncodeStatus::kEncoderFailed;
  }
  return EncodeStatus::kOk;
}

}  // namespace velmora::platform
