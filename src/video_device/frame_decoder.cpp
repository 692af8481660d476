// SPDX-License-Identifier: Apache-2.0
#include "video_device/frame_decoder.h"

#include <turbojpeg.h>

#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/frame_interfaces.h"
#include "core/serial_region.h"

namespace velmora {
namespace {

// A JPEG begins with SOI. What follows the end marker (cameras pad their buffers, with zeros or
// otherwise) is never read; a frame cut short before it makes libjpeg warn of a premature end.
bool StartsLikeJpeg(const uint8_t* data, size_t bytes) {
  return bytes >= 4 && data[0] == 0xFF && data[1] == 0xD8;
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
      bytes > static_cast<size_t>(INT32_MAX) || !StartsLikeJpeg(data, bytes)) {
    return false;
  }
  int jpegWidth = 0;
  int jpegHeight = 0;
  int subsampling = 0;
  int colorspace = 0;
  bool decoded = tjDecompressHeader3(m_handle, data, static_cast<unsigned long>(bytes), &jpegWidth,
                                     &jpegHeight, &subsampling, &colorspace) == 0 &&
                 jpegWidth == width && jpegHeight == height;
  // Warnings count as failures: libjpeg reports corrupt entropy data and a premature end (a frame
  // cut short by a lost packet) as warnings, and fills the rest of the picture with grey.
  decoded = decoded && tjDecompress2(m_handle, data, static_cast<unsigned long>(bytes), dst, width,
                                     stride, height, TJPF_BGR, TJFLAG_STOPONWARNING) == 0;
  if (!decoded) {
    // A handle that has failed may keep its warning state and fail every later frame: start
    // afresh.
    tjDestroy(m_handle);
    m_handle = tjInitDecompress();
  }
  return decoded;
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
    // On this thread only: OpenCV's worker pool would outlive the library.
    imaging::RunSerially([&] { cv::cvtColor(source, target, cv::COLOR_YUV2BGR_YUY2); });
    return target.data == dst;
  } catch (const std::exception&) {  // cv::Exception included
    return false;
  }
}

}  // namespace velmora
