// The image codecs on Linux: OpenCV's, the encoder chosen by the extension OpenCV is given.
#include "platform/image_encoder.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace velmora::platform {
namespace {

const char* EncoderExtension(ImageFormat format) {
  switch (format) {
    case ImageFormat::kBmp:
      return ".bmp";
    case ImageFormat::kJpeg:
      return ".jpg";
    case ImageFormat::kPng:
      return ".png";
    case ImageFormat::kTiff:
      return ".tif";
  }
  return nullptr;
}

}  // namespace

EncodeStatus EncodeImage(const PixelView& picture, ImageFormat format, int jpegQuality,
                         std::vector<uint8_t>& encoded) noexcept {
  encoded.clear();
  const EncodeStatus checked = CheckEncodeArguments(picture, format, jpegQuality);
  const char* extension = EncoderExtension(format);
  if (checked != EncodeStatus::kOk) {
    return checked;
  }
  if (extension == nullptr) {
    return EncodeStatus::kEncoderFailed;
  }
  try {
    // OpenCV does not write through a const image, but imencode only reads it.
    const cv::Mat image(static_cast<int>(picture.height), static_cast<int>(picture.width),
                        CV_8UC(static_cast<int>(picture.channels)),
                        const_cast<uint8_t*>(picture.pixels), size_t{picture.stride});
    std::vector<int> parameters;
    if (format == ImageFormat::kJpeg) {
      parameters = {cv::IMWRITE_JPEG_QUALITY, jpegQuality};
    }
    if (cv::imencode(extension, image, encoded, parameters)) {
      return EncodeStatus::kOk;
    }
  } catch (const std::exception&) {
    // cv::Exception included: the encoder refused the picture, or memory ran out.
  }
  encoded = {};
  return EncodeStatus::kEncoderFailed;
}

bool DecodeImage(const uint8_t* data, size_t size, DecodedImage& image) noexcept {
  image = {};
  if (data == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX)) {
    return false;
  }
  try {
    const cv::Mat file(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t*>(data));
    const cv::Mat decoded = cv::imdecode(file, cv::IMREAD_COLOR);
    if (decoded.empty() || decoded.type() != CV_8UC3) {
      return false;
    }
    const size_t rowBytes = static_cast<size_t>(decoded.cols) * 3;
    image.pixels.resize(rowBytes * static_cast<size_t>(decoded.rows));
    for (int row = 0; row < decoded.rows; ++row) {
      const uint8_t* source = decoded.ptr<uint8_t>(row);
      std::copy(source, source + rowBytes, image.pixels.begin() + rowBytes * row);
    }
    image.width = static_cast<uint32_t>(decoded.cols);
    image.height = static_cast<uint32_t>(decoded.rows);
    return true;
  } catch (const std::exception&) {
    // cv::Exception included: the decoder refused the bytes, or memory ran out.
  }
  image = {};
  return false;
}

}  // namespace velmora::platform
