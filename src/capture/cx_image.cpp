// SPDX-License-Identifier: Apache-2.0
#include "capture/cx_image.h"

#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/diagnostics.h"
#include "platform/atomic_file.h"
#include "platform/image_encoder.h"
#include "platform/text_conversion.h"

namespace velmora {
namespace {

// Holds one picture as unpadded rows, top row first, and saves it in two steps: the whole picture
// is encoded to memory, and only a successful encode goes on to the atomic file writer.
// CreateFromArray must succeed before Encode or Save can, since an empty picture is turned down.
// The pixel pointer alone tells whether a picture is there; the size fields follow once the copy
// is done. Save also turns the writer's status into a diagnostic line. FormatCodeForPath derives
// from a file name the code that Encode and Save take.
bool EncoderFormat(uint32_t formatCode, platform::ImageFormat& format) {
  switch (formatCode) {
    case CxImage::kFormatBmp:
      format = platform::ImageFormat::kBmp;
      return true;
    case CxImage::kFormatJpeg:
      format = platform::ImageFormat::kJpeg;
      return true;
    case CxImage::kFormatPng:
      format = platform::ImageFormat::kPng;
      return true;
    case CxImage::kFormatTiff:
      format = platform::ImageFormat::kTiff;
      return true;
    // A code outside the four, such as 2 or 5, leaves `format` untouched, and Encode gives up
    // before it calls the encoder.
    default:
      return false;
  }
}

}  // namespace

CxImage::CxImage(uint32_t /*imageType*/) {}

CxImage::~CxImage() {
  Destroy();
}

bool CxImage::CreateFromArray(const uint8_t* pixels, uint32_t width, uint32_t height,
                              uint32_t bitsPerPixel, uint32_t bytesPerLine, bool flip) {
  // The old picture goes first, so a refusal below leaves the object empty instead of still
  // holding the previous picture.
  Destroy();
  if (pixels == nullptr || width == 0 || height == 0 ||
      (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)) {
    return false;
  }
  const uint32_t channels = bitsPerPixel / 8;
  // OpenCV's images are indexed with int, so each side and a row's byte count must fit in one.
  const uint64_t rowBytes = uint64_t{width} * channels;
  // The 64-bit row length cannot wrap before this test: a width of 1,500,000,000 at 32 bits per
  // pixel gives 6,000,000,000 and is refused, where 32-bit arithmetic would wrap to 1,705,032,704
  // and pass. The limit also keeps the row length that Encode computes within 32 bits.
  if (width > INT32_MAX || height > INT32_MAX || rowBytes > INT32_MAX || bytesPerLine < rowBytes) {
    return false;
  }
  m_pixels.reset(new (std::nothrow) uint8_t[rowBytes * height]);
  if (m_pixels == nullptr) {
    return false;
  }
  for (uint32_t row = 0; row < height; ++row) {
    // A bottom-up array is read from its end: with height 3 and `flip` clear, rows 0, 1, 2 come
    // from source rows 2, 1, 0. The source steps by bytesPerLine and the copy by rowBytes, which
    // drops row padding: 3 pixels of 24 bits in a 12-byte line keep 9 bytes.
    const uint32_t sourceRow = flip ? row : height - 1 - row;
    std::memcpy(m_pixels.get() + rowBytes * row, pixels + uint64_t{bytesPerLine} * sourceRow,
                rowBytes);
  }
  m_width = width;
  m_height = height;
  m_channels = channels;
  return true;
}

bool CxImage::SetJpegQuality(uint8_t quality) {
  if (quality == 0 || quality > 100) {
    return false;
  }
  m_jpegQuality = quality;
  return true;
}

bool CxImage::Encode(uint32_t formatCode, std::vector<uint8_t>& encoded) const {
  // Emptied ahead of the checks, so an early return cannot leave an earlier result in the buffer.
  encoded.clear();
  platform::ImageFormat format{};
  if (!EncoderFormat(formatCode, format) || !IsValid()) {
    return false;
  }
  const platform::PixelView picture{m_pixels.get(), m_width, m_height, m_channels,
                                    m_width * m_channels};
  return platform::EncodeImage(picture, format, m_jpegQuality, encoded) ==
         platform::EncodeStatus::kOk;
}

namespace {

// The diagnostic line of a save that failed: why, and the system's own reason where it has one.
std::string SaveFailure(platform::AtomicWriteStatus status, const std::string& path,
                        const std::string& reason) {
  using platform::AtomicWriteStatus;
  const std::string named = path.empty() ? std::string("an empty path") : "'" + path + "'";
  switch (status) {
    case AtomicWriteStatus::kInvalidPath:
      return "no picture saved: refused the output path " + named +
             " (empty, no file name, or too many symbolic links)";
    case AtomicWriteStatus::kNotRegularFile:
      return "no picture saved: refused the output path " + named +
             ": a directory, device, FIFO, socket or kernel file stands there";
    case AtomicWriteStatus::kCreateFailed:
      return "no picture saved: cannot create " + named + ": " + reason;
    case AtomicWriteStatus::kWriteFailed:
      return "no picture saved: cannot write " + named + ": " + reason;
    case AtomicWriteStatus::kRenameFailed:
      return "no picture saved: cannot put the picture in place at " + named + ": " + reason;
    case AtomicWriteStatus::kInPlaceWriteFailed:
      return "no picture saved: rewriting " + named + " in place failed (" + reason +
             "); the file is left empty";
    case AtomicWriteStatus::kInUse:
      return "no picture saved: another program holds " + named +
             " open and lets no one write it (" + reason +
             "); the old picture is still there, unchanged";
    // With no default label, a compiler that warns about unhandled enumerators points here when a
    // status is added.
    case AtomicWriteStatus::kOk:
      break;
  }
  return "no picture saved at " + named;
}

}  // namespace

bool CxImage::Save(const std::u16string& path, uint32_t formatCode) {
  try {
    std::vector<uint8_t> encoded;
    if (!Encode(formatCode, encoded)) {
      Diagnose("no picture saved: the picture could not be encoded for " +
               platform::WideToUtf8(path));
      return false;
    }
    const platform::AtomicWriteStatus status = platform::WriteFileAtomically(path, encoded);
    if (status != platform::AtomicWriteStatus::kOk) {
      // Converting the path or writing the diagnostic could replace the system's last error, and
      // the line would then give the wrong cause.
      const std::string reason = platform::LastSystemErrorText();  // before anything else runs
      Diagnose(SaveFailure(status, platform::WideToUtf8(path), reason));
    }
    return status == platform::AtomicWriteStatus::kOk;
  } catch (const std::exception&) {
    Diagnose("no picture saved: out of memory");
    return false;
  }
}

// The JPEG quality is kept, so a value set before CreateFromArray still applies to the picture it
// builds.
void CxImage::Destroy() {
  m_pixels.reset();
  m_width = 0;
  m_height = 0;
  m_channels = 0;
}

uint32_t FormatCodeForPath(std::u16string_view path) {
  struct Form {
    std::u16string_view letters;
    uint32_t code;
  };
  static constexpr std::array<Form, 12> kForms{{
      {u"jpg", CxImage::kFormatJpeg},
      {u"JPG", CxImage::kFormatJpeg},
      {u"Jpg", CxImage::kFormatJpeg},
      {u"bmp", CxImage::kFormatBmp},
      {u"BMP", CxImage::kFormatBmp},
      {u"Bmp", CxImage::kFormatBmp},
      {u"png", CxImage::kFormatPng},
      {u"PNG", CxImage::kFormatPng},
      {u"Png", CxImage::kFormatPng},
      {u"tif", CxImage::kFormatTiff},
      {u"TIF", CxImage::kFormatTiff},
      {u"Tif", CxImage::kFormatTiff},
  }};
  // The dot is not looked at: "scan.jpg" and "scanjpg" both give JPEG, while "scan.jpeg" ends in
  // "peg" and becomes BMP.
  const std::u16string_view last = path.size() < 3 ? path : path.substr(path.size() - 3);
  for (const Form& form : kForms) {
    if (last == form.letters) {
      return form.code;
    }
  }
  return CxImage::kFormatBmp;
}

}  // namespace velmora
