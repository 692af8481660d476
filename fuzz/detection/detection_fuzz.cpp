// SPDX-License-Identifier: Apache-2.0
// Fuzzes the edge detector. Input: width and height (two bytes each, little-endian, reduced to
// 1 .. 384), threshold (two bytes, signed), the two margin fractions (four bytes each, raw float
// bits: NaN, infinities and negatives included), a byte of flags, then pixel bytes, repeated to
// fill the frame. Checks that the sparse scan and fit equal the whole-frame reference bit for
// bit, and that intake through CDetectRectangle, with a delivered length that may be short, never
// reads outside the buffer and always ends idle.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detection/detect_rectangle.h"
#include "reference_detection.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  template <typename T>
  T Take() {
    T value{};
    uint8_t bytes[sizeof(T)] = {};
    for (size_t i = 0; i < sizeof(T) && at < size; ++i) {
      bytes[i] = data[at++];
    }
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
};

void Fail(const char* what) {
  std::fprintf(stderr, "detection_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmora::detection::ScanSettings;
  Reader in{data, size};
  const int32_t width = 1 + in.Take<uint16_t>() % 384;
  const int32_t height = 1 + in.Take<uint16_t>() % 384;
  ScanSettings settings;
  settings.threshold = in.Take<int16_t>();
  settings.xOff = in.Take<float>();
  settings.yOff = in.Take<float>();
  const uint8_t flags = in.Take<uint8_t>();

  cv::Mat frame(height, width, CV_8UC3, cv::Scalar::all(0));
  const size_t pixelBytes = size - in.at;
  if (pixelBytes > 0) {
    uint8_t* out = frame.data;
    const size_t total = frame.total() * 3;
    for (size_t i = 0; i < total; ++i) {
      out[i] = data[in.at + i % pixelBytes];
    }
  }

  // The sparse scan against the reference: the same points in the same order.
  const velmora::testing::ReferenceResult reference =
      velmora::testing::ReferenceDetect(frame, settings, -3.0f);
  std::vector<cv::Point2f> points;
  for (int32_t side = 0; side < 4; ++side) {
    velmora::detection::ScanSide(frame, side, settings, points);
  }
  if (points != reference.points) {
    Fail("scan differs from the reference");
  }
  float corners[8];
  float angle = -3.0f;
  const bool fitted = velmora::detection::FitRectangle(points, corners, angle);
  if (fitted != reference.fitted || std::memcmp(corners, reference.corners, sizeof corners) != 0 ||
      std::memcmp(&angle, &reference.angle, sizeof angle) != 0) {
    Fail("fit differs from the reference");
  }
  if (fitted && !(angle >= -90.0f && angle < 0.0f)) {
    Fail("angle out of range");
  }

  // Intake of the same frame in the delivery layout, unless flag bit 1 is set; flag bit 0 delivers
  // a buffer and length one row short.
  if ((flags & 2) == 0) {
    std::vector<uint8_t> bytes = velmora::testing::ToFrameBytes(frame);
    int32_t length = static_cast<int32_t>(bytes.size());
    if ((flags & 1) != 0) {
      length -= velmora::FrameStride(width);
      bytes.resize(static_cast<size_t>(length));  // the buffer really is that short
    }
    velmora::CDetectRectangle detector;
    detector.m_threshold = settings.threshold;
    detector.m_xOff = settings.xOff;
    detector.m_yOff = settings.yOff;
    detector.m_enabled = 1;
    detector.ReceiveFrame(bytes.data(), width, height, length);
    if (!detector.WaitUntilIdle(std::chrono::seconds(10)) || detector.HoldsFrame()) {
      Fail("detector did not return to idle");
    }
    const velmora::DetectionReport report = detector.LastReport();
    if ((flags & 1) == 0 &&
        (report.runs != 1 || report.points != static_cast<int32_t>(points.size()) ||
         std::memcmp(report.corners, corners, sizeof corners) != 0)) {
      Fail("detector's run differs from the direct scan");
    }
    if ((flags & 1) != 0 && report.runs != 0) {
      Fail("a short frame was scanned");
    }
  }
  return 0;
}
