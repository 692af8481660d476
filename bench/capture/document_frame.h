// SPDX-License-Identifier: Apache-2.0
// The capture benchmarks' main-head frame: a light document, tilted as the detector reports it,
// with lines of dark marks on a darker desk, in the snapshot layout; its reported corners; and the
// directory the benchmarks write their files to.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <system_error>
#include <vector>

#include "core/frame_interfaces.h"

namespace velmora::bench {

constexpr float kReportedAngle = -7.0f;
inline const cv::RotatedRect kDocument(cv::Point2f(800, 600), cv::Size2f(1200, 900),
                                       kReportedAngle);

// A frame in the snapshot layout: a light document with lines of dark marks on a darker desk.
struct DocumentFrame {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(FrameBytes(1600, 1200));
  cv::Mat image = cv::Mat(1200, 1600, CV_8UC3, bytes.data(), FrameStride(1600));

  DocumentFrame() {
    image.setTo(cv::Scalar(50, 45, 40));
    std::array<cv::Point2f, 4> corners;
    kDocument.points(corners.data());
    std::vector<cv::Point> page(corners.begin(), corners.end());
    cv::fillConvexPoly(image, page, cv::Scalar(225, 230, 235), cv::LINE_AA);
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> word(8, 60);
    const cv::Mat toFrame = cv::getRotationMatrix2D(kDocument.center, -kReportedAngle, 1.0);
    for (int line = 0; line < 30; ++line) {
      for (int x = 280; x < 1300;) {
        const int width = word(generator);
        std::vector<cv::Point2f> mark{{float(x), 200.0f + line * 27},
                                      {float(x + width), 200.0f + line * 27},
                                      {float(x + width), 214.0f + line * 27},
                                      {float(x), 214.0f + line * 27}};
        cv::transform(mark, mark, toFrame);
        std::vector<cv::Point> polygon(mark.begin(), mark.end());
        cv::fillConvexPoly(image, polygon, cv::Scalar(40, 40, 40), cv::LINE_AA);
        x += width + 12;
      }
    }
    cv::Mat noise(image.size(), CV_8UC3);
    cv::randn(noise, 0, 4);
    cv::add(image, noise, image);
  }
};

inline const DocumentFrame& Frame() {
  static const DocumentFrame frame;
  return frame;
}

inline std::array<float, 8> ReportedCorners() {
  std::array<cv::Point2f, 4> points;
  kDocument.points(points.data());
  std::array<float, 8> corners{};
  for (size_t k = 0; k < 4; ++k) {
    corners[2 * k] = points[k].x;
    corners[2 * k + 1] = points[k].y;
  }
  return corners;
}

inline std::filesystem::path RatioDirectory() {
  if (const char* chosen = std::getenv("VELMORA_BENCH_DIR")) {
    return chosen;
  }
  std::error_code ignored;
  if (std::filesystem::is_directory("/dev/shm", ignored)) {
    return "/dev/shm";
  }
  return std::filesystem::temp_directory_path();
}

}  // namespace velmora::bench
