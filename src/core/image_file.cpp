// SPDX-License-Identifier: Apache-2.0
#include "core/image_file.h"

#include <array>
#include <cstring>
#include <exception>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/image_file_decoder.h"

namespace velmora::imaging {
namespace {

// Random access to the first bytes of a file; every read past the end fails.
class HeaderReader {
 public:
  explicit HeaderReader(const std::string& path) : m_file(path, std::ios::binary) {}

  bool IsOpen() const { return m_file.is_open(); }

  // Up to `count` bytes at `offset`; how many there were.
  size_t ReadUpTo(uint64_t offset, void* into, size_t count) {
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(offset));
    if (!m_file) {
      return 0;
    }
    m_file.read(static_cast<char*>(into), static_cast<std::streamsize>(count));
    return static_cast<size_t>(m_file.gcount());
  }

  // `count` bytes at `offset`; false when the file is shorter.
  bool Read(uint64_t offset, void* into, size_t count) {
    return ReadUpTo(offset, into, count) == count;
  }

  std::optional<uint64_t> Unsigned(uint64_t offset, size_t bytes, bool bigEndian) {
    std::array<uint8_t, 8> raw{};
    if (bytes > raw.size() || !Read(offset, raw.data(), bytes)) {
      return std::nullopt;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
      const uint8_t byte = bigEndian ? raw[i] : raw[bytes - 1 - i];
      value = (value << 8) | byte;
    }
    return value;
  }

 private:
  std::ifstream m_file;
};

std::optional<ImageSize> Size(uint64_t width, uint64_t height) {
  // Beyond 2^31 either way no decoder takes it; the limit check then refuses it by its product.
  constexpr uint64_t kLargest = uint64_t{1} << 31;
  if (width == 0 || height == 0 || width > kLargest || height > kLargest) {
    return std::nullopt;
  }
  return ImageSize{static_cast<int64_t>(width), static_cast<int64_t>(height)};
}

// The first start-of-frame segment, as the JPEG decoder reads it before the first scan.
std::optional<ImageSize> JpegSize(HeaderReader& file) {
  uint64_t offset = 2;
  for (;;) {
    uint8_t marker = 0xFF;
    // Fill bytes: any number of 0xFF before the marker code.
    while (marker == 0xFF) {
      if (!file.Read(offset++, &marker, 1)) {
        return std::nullopt;
      }
    }
    const bool standalone = marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
    if (standalone) {
      uint8_t next = 0;
      if (!file.Read(offset++, &next, 1) || next != 0xFF) {
        return std::nullopt;
      }
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) {  // end of image, or a scan before any frame header
      return std::nullopt;
    }
    const std::optional<uint64_t> length = file.Unsigned(offset, 2, true);
    if (!length || *length < 2) {
      return std::nullopt;
    }
    const bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      const std::optional<uint64_t> height = file.Unsigned(offset + 3, 2, true);
      const std::optional<uint64_t> width = file.Unsigned(offset + 5, 2, true);
      if (!height || !width) {
        return std::nullopt;
      }
      return Size(*width, *height);  // a height of 0 (given later, by a DNL segment) is refused
    }
    offset += *length;
    uint8_t next = 0;
    if (!file.Read(offset++, &next, 1) || next != 0xFF) {
      return std::nullopt;
    }
  }
}

std::optional<ImageSize> PngSize(HeaderReader& file) {
  std::array<char, 4> chunk{};
  if (!file.Read(12, chunk.data(), chunk.size()) || std::memcmp(chunk.data(), "IHDR", 4) != 0) {
    return std::nullopt;
  }
  const std::optional<uint64_t> width = file.Unsigned(16, 4, true);
  const std::optional<uint64_t> height = file.Unsigned(20, 4, true);
  return width && height ? Size(*width, *height) : std::nullopt;
}

std::optional<ImageSize> BmpSize(HeaderReader& file) {
  const std::optional<uint64_t> headerSize = file.Unsigned(14, 4, false);
  if (!headerSize) {
    return std::nullopt;
  }
  if (*headerSize == 12) {  // the OS/2 core header: 16-bit sizes
    const std::optional<uint64_t> width = file.Unsigned(18, 2, false);
    const std::optional<uint64_t> height = file.Unsigned(20, 2, false);
    return width && height ? Size(*width, *height) : std::nullopt;
  }
  const std::optional<uint64_t> width = file.Unsigned(18, 4, false);
  const std::optional<uint64_t> height = file.Unsigned(22, 4, false);
  if (!width || !height) {
    return std::nullopt;
  }
  // Signed: a negative height is a picture stored top row first.
  const auto signedWidth = static_cast<int32_t>(static_cast<uint32_t>(*width));
  const auto signedHeight = static_cast<int32_t>(static_cast<uint32_t>(*height));
  if (signedWidth <= 0 || signedHeight == INT32_MIN) {
    return std::nullopt;
  }
  return Size(static_cast<uint64_t>(signedWidth),
              static_cast<uint64_t>(signedHeight < 0 ? -signedHeight : signedHeight));
}

// Width and height of the first page: tags 256 and 257 of the first directory.
std::optional<ImageSize> TiffSize(HeaderReader& file, bool bigEndian, bool big) {
  std::optional<uint64_t> directory =
      big ? file.Unsigned(8, 8, bigEndian) : file.Unsigned(4, 4, bigEndian);
  if (!directory) {
    return std::nullopt;
  }
  const std::optional<uint64_t> entries = file.Unsigned(*directory, big ? 8 : 2, bigEndian);
  if (!entries) {
    return std::nullopt;
  }
  const uint64_t entrySize = big ? 20 : 12;
  const uint64_t first = *directory + (big ? 8 : 2);
  const uint64_t valueAt = big ? 12 : 8;
  std::optional<uint64_t> width;
  std::optional<uint64_t> height;
  // Tags are sorted; both sizes come early, so a bounded look suffices.
  for (uint64_t i = 0; i < *entries && i < 4096 && !(width && height); ++i) {
    const uint64_t entry = first + i * entrySize;
    const std::optional<uint64_t> tag = file.Unsigned(entry, 2, bigEndian);
    const std::optional<uint64_t> type = file.Unsigned(entry + 2, 2, bigEndian);
    if (!tag || !type) {
      return std::nullopt;
    }
    if (*tag != 256 && *tag != 257) {
      continue;
    }
    // SHORT, LONG or LONG8, stored at the start of the value field.
    const size_t bytes = *type == 3 ? 2 : *type == 4 ? 4 : *type == 16 ? 8 : 0;
    if (bytes == 0) {
      return std::nullopt;
    }
    (*tag == 256 ? width : height) = file.Unsigned(entry + valueAt, bytes, bigEndian);
  }
  return width && height ? Size(*width, *height) : std::nullopt;
}

std::optional<ImageSize> WebpSize(HeaderReader& file) {
  std::array<uint8_t, 30> head{};
  if (!file.Read(0, head.data(), head.size()) || std::memcmp(head.data() + 8, "WEBP", 4) != 0) {
    return std::nullopt;
  }
  const auto little = [&](size_t at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;) {
      value = (value << 8) | head[at + i];
    }
    return value;
  };
  if (std::memcmp(head.data() + 12, "VP8 ", 4) == 0) {
    if (head[23] != 0x9D || head[24] != 0x01 || head[25] != 0x2A) {
      return std::nullopt;
    }
    return Size(little(26, 2) & 0x3FFF, little(28, 2) & 0x3FFF);
  }
  if (std::memcmp(head.data() + 12, "VP8L", 4) == 0) {
    if (head[20] != 0x2F) {
      return std::nullopt;
    }
    const uint64_t bits = little(21, 4);
    return Size((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (std::memcmp(head.data() + 12, "VP8X", 4) == 0) {
    return Size(little(24, 3) + 1, little(27, 3) + 1);
  }
  return std::nullopt;
}

// "P1" to "P6", "PF" or "Pf", then the width and the height as decimal numbers, with white space
// and comments between them.
std::optional<ImageSize> PortableSize(HeaderReader& file) {
  std::array<char, 512> text{};
  const size_t available = file.ReadUpTo(0, text.data(), text.size());
  size_t at = 2;
  std::array<uint64_t, 2> numbers{};
  for (uint64_t& number : numbers) {
    for (;;) {
      while (at < available && text[at] != 0 && std::strchr(" \t\r\n\v\f", text[at]) != nullptr) {
        ++at;
      }
      if (at < available && text[at] == '#') {
        while (at < available && text[at] != '\n' && text[at] != '\r') {
          ++at;
        }
        continue;
      }
      break;
    }
    const size_t start = at;
    while (at < available && text[at] >= '0' && text[at] <= '9' && at - start < 12) {
      number = number * 10 + static_cast<uint64_t>(text[at] - '0');
      ++at;
    }
    if (at == start || at == available) {
      return std::nullopt;
    }
  }
  return Size(numbers[0], numbers[1]);
}

std::optional<ImageSize> SunRasterSize(HeaderReader& file) {
  const std::optional<uint64_t> width = file.Unsigned(4, 4, true);
  const std::optional<uint64_t> height = file.Unsigned(8, 4, true);
  return width && height ? Size(*width, *height) : std::nullopt;
}

}  // namespace

std::optional<ImageSize> ReadImageSize(const std::string& path) {
  try {
    HeaderReader file(path);
    std::array<uint8_t, 8> magic{};  // a shorter file keeps zeros past its end
    if (!file.IsOpen() || file.ReadUpTo(0, magic.data(), magic.size()) < 4) {
      return std::nullopt;
    }
    const auto starts = [&](std::string_view prefix) {
      return std::memcmp(magic.data(), prefix.data(), prefix.size()) == 0;
    };
    if (starts("\xFF\xD8\xFF")) {
      return JpegSize(file);
    }
    if (starts("\x89PNG\r\n\x1A\n")) {
      return PngSize(file);
    }
    if (starts("BM")) {
      return BmpSize(file);
    }
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) {
      return TiffSize(file, magic[0] == 'M', false);
    }
    if (starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4))) {
      return TiffSize(file, magic[0] == 'M', true);
    }
    if (starts("RIFF")) {
      return WebpSize(file);
    }
    if (magic[0] == 'P' &&
        ((magic[1] >= '1' && magic[1] <= '6') || magic[1] == 'F' || magic[1] == 'f')) {
      return PortableSize(file);
    }
    if (starts("\x59\xA6\x6A\x95")) {
      return SunRasterSize(file);
    }
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

cv::Mat ReadColourImage(const std::string& path, int64_t maxPixels, std::string& error) {
  const std::optional<ImageSize> size = ReadImageSize(path);
  if (!size) {
    error = "'" + path +
            "' is not an image whose size its header gives (JPEG, PNG, BMP, TIFF, WebP, PBM, "
            "PGM, PPM, PFM or Sun raster), or cannot be read";
    return {};
  }
  // Both are below 2^31, so the product fits.
  if (size->width * size->height > maxPixels) {
    error = "'" + path + "' claims " + std::to_string(size->width) + " x " +
            std::to_string(size->height) + " pixels, more than the limit of " +
            std::to_string(maxPixels);
    return {};
  }
  return platform::DecodeImageFile(path, maxPixels, error);
}

}  // namespace velmora::imaging
