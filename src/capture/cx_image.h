// SPDX-License-Identifier: Apache-2.0
// The picture class of the capture pipeline: a picture built from a pixel array and saved in a
// format chosen by code, encoded to memory by the platform's image encoder and written atomically
// (the file appears whole or not at all). One object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class CxImage {
 public:
  // Format codes of Save.
  static constexpr uint32_t kFormatBmp = 1;
  static constexpr uint32_t kFormatJpeg = 3;
  static constexpr uint32_t kFormatPng = 4;
  static constexpr uint32_t kFormatTiff = 6;

  static constexpr uint8_t kDefaultJpegQuality = 90;

  // `imageType` is accepted for the format a picture is meant for; it changes nothing here.
  explicit CxImage(uint32_t imageType = 0);
  ~CxImage();
  CxImage(const CxImage&) = delete;
  CxImage& operator=(const CxImage&) = delete;

  // Copies `height` rows of `bytesPerLine` bytes from `pixels` into the picture's own storage.
  // bitsPerPixel is 8 (grey), 24 (blue, green, red) or 32 (blue, green, red, alpha). With `flip`
  // set the array's first row is the picture's top row; with it clear the array is bottom-up, its
  // first row the picture's bottom row. Returns false, leaving the picture empty, for a null
  // array, a size that is not positive, another bit depth or rows shorter than the width needs.
  bool CreateFromArray(const uint8_t* pixels, uint32_t width, uint32_t height,
                       uint32_t bitsPerPixel, uint32_t bytesPerLine, bool flip);

  // Quality 1 to 100 of the next JPEG save; 0 is refused. Returns whether it was taken.
  bool SetJpegQuality(uint8_t quality);
  uint8_t GetJpegQuality() const { return m_jpegQuality; }

  // Encodes the picture in format `formatCode` and writes it at `path`, replacing any file there
  // only once the whole file is written. False for an empty picture, an unknown code or a failed
  // encode or write; the path is then left as it was (see platform::WriteFileAtomically for the
  // one case that cannot keep it), and one diagnostic line says why.
  bool Save(const std::u16string& path, uint32_t formatCode);

  // Encodes to memory only; false and an empty buffer on failure.
  bool Encode(uint32_t formatCode, std::vector<uint8_t>& encoded) const;

  // Frees the pixels; the picture is empty afterwards.
  void Destroy();

  bool IsValid() const { return m_pixels != nullptr; }
  uint32_t GetWidth() const { return m_width; }
  uint32_t GetHeight() const { return m_height; }

 private:
  // Top row first, rows of m_width × m_channels bytes; left uninitialised until filled.
  std::unique_ptr<uint8_t[]> m_pixels;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_channels = 0;
  uint8_t m_jpegQuality = kDefaultJpegQuality;
};

// The format code for a path, from its last three characters (the whole path when shorter),
// compared case-sensitively with "jpg", "JPG", "Jpg", "bmp", "BMP", "Bmp", "png", "PNG", "Png",
// "tif", "TIF" and "Tif"; anything else is BMP.
uint32_t FormatCodeForPath(std::u16string_view path);

}  // namespace velmora
