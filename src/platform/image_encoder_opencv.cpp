// The image encoder on Linux: OpenCV's codecs, chosen by the extension OpenCV is given.
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/image_encoder.h"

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

}  // namespace velmora::platform
