#include "video_device/v4l2/frame_decoder.h"

#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "capture_dialog/frame_interfaces.h"

namespace velmora {
namespace {

// A JPEG must begin with SOI and end with EOI; cameras may pad the buffer after EOI with zeros.
// Without EOI the frame was cut short (a dropped USB packet): refuse it before decoding.
bool HasJpegFraming(const uint8_t* data, size_t bytes) {
  if (bytes < 4 || data[0] != 0xFF || data[1] != 0xD8) {
    return false;
  }
  size_t end = bytes;
  while (end > 2 && data[end - 1] == 0x00) {
    --end;
  }
  return end >= 4 && data[end - 2] == 0xFF && data[end - 1] == 0xD9;
}

}  // namespace

FrameDecoder::FrameDecoder() : m_handle(tjInitDecompress()) {}

FrameDecoder::~FrameDecoder() {
  if (m_handle != nullptr) {
    tjDestroy(m_handle);
  }
}

bool FrameDecoder::DecodeMjpg(const uint8_t* data, size_t bytes, int32_t width, int32_t height,
                              uint8_t* dst) {
  const int32_t stride = FrameStride(width);
  if (m_handle == nullptr || data == nullptr || dst == nullptr || stride == 0 || height <= 0 ||
      bytes > static_cast<size_t>(INT32_MAX) || !HasJpegFraming(data, bytes)) {
    return false;
  }
  int jpegWidth = 0;
  int jpegHeight = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(m_handle, data, static_cast<unsigned long>(bytes), &jpegWidth,
                          &jpegHeight, &subsampling, &colorspace) != 0 ||
      jpegWidth != width || jpegHeight != height) {
    return false;
  }
  // Warnings count as failures: libjpeg reports corrupt entropy data and premature ends as
  // warnings and fills the rest of the picture with grey.
  return tjDecompress2(m_handle, data, static_cast<unsigned long>(bytes), dst, width, stride,
                       height, TJPF_BGR, TJFLAG_STOPONWARNING) == 0;
}

bool FrameDecoder::DecodeYuyv(const uint8_t* data, size_t bytes, int32_t width, int32_t height,
                              int32_t bytesPerLine, uint8_t* dst) {
  const int32_t stride = FrameStride(width);
  if (data == nullptr || dst == nullptr || stride == 0 || height <= 0 || width % 2 != 0 ||
      bytesPerLine < width * 2 ||
      bytes < static_cast<size_t>(bytesPerLine) * static_cast<size_t>(height)) {
    return false;
  }
  try {
    const cv::Mat source(height, width, CV_8UC2, const_cast<uint8_t*>(data),
                         static_cast<size_t>(bytesPerLine));
    cv::Mat target(height, width, CV_8UC3, dst, static_cast<size_t>(stride));
    cv::cvtColor(source, target, cv::COLOR_YUV2BGR_YUY2);
    return target.data == dst;
  } catch (const cv::Exception&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace velmora
