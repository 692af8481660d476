// SPDX-License-Identifier: Apache-2.0
// The straightforward detector the sparse one must match bit for bit: each side converts the whole
// frame to grey with cv::cvtColor (COLOR_RGB2GRAY, the frame's bytes as they are) and walks the
// grey image; then minAreaRect, normalised to an angle in [-90, 0), and the box's corners.
// Also the frame builders shared by the detection tests, benchmarks and fuzz target.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <utility>
#include <vector>

#include "core/frame_interfaces.h"
#include "detection/detect_rectangle.h"

namespace velmora::testing {

inline int32_t ReferenceMargin(float fraction, int32_t size) {
  double product = static_cast<double>(fraction) * size;
  if (std::isnan(product) || product < 0.0) {
    product = 0.0;
  }
  product = std::min(product, static_cast<double>(size));
  return static_cast<int32_t>(product) + 1;
}

// One side, walked on a full grey conversion of the frame.
inline void ReferenceScanSide(const cv::Mat& frame, int32_t side,
                              const detection::ScanSettings& settings,
                              std::vector<cv::Point2f>& points) {
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
  const int32_t w = grey.cols;
  const int32_t h = grey.rows;
  const int32_t step = std::min(w, h) / 128 + 1;
  const int32_t mx = ReferenceMargin(settings.xOff, w);
  const int32_t my = ReferenceMargin(settings.yOff, h);
  // Returns the coordinate along the walk where ten bright samples in a row completed, or -1.
  auto walk = [&](int32_t start, int32_t delta, auto more, auto sample) {
    int32_t run = 0;
    for (int32_t t = start; more(t); t += delta) {
      if (sample(t) > settings.threshold) {
        if (++run == 10) {
          return t;
        }
      } else {
        run = 0;
      }
    }
    return -1;
  };
  auto at = [&](int32_t x, int32_t y) { return static_cast<int32_t>(grey.at<uint8_t>(y, x)); };
  if (side == 0) {
    for (int32_t x = w - mx; x > mx; x -= step) {
      const int32_t t = walk(
          my, 2, [&](int32_t y) { return y < h - my; }, [&](int32_t y) { return at(x, y); });
      if (t != -1 && t >= 0 && t < h - 18) {
        points.emplace_back(static_cast<float>(x), static_cast<float>(t - 18));
      }
    }
  } else if (side == 1) {
    for (int32_t y = my; y < h - my; y += step) {
      const int32_t t = walk(
          mx, 2, [&](int32_t x) { return x < w - mx; }, [&](int32_t x) { return at(x, y); });
      if (t != -1 && t >= 0 && t < w - 18) {
        points.emplace_back(static_cast<float>(t - 18), static_cast<float>(y));
      }
    }
  } else if (side == 2) {
    for (int32_t x = mx; x < w - mx; x += step) {
      const int32_t t = walk(
          h - my, -2, [&](int32_t y) { return y > my; }, [&](int32_t y) { return at(x, y); });
      if (t != -1 && t <= h - 1 && t > 18) {
        points.emplace_back(static_cast<float>(x), static_cast<float>(t + 18));
      }
    }
  } else if (side == 3) {
    for (int32_t y = h - my; y > my; y -= step) {
      const int32_t t = walk(
          w - mx, -2, [&](int32_t x) { return x > mx; }, [&](int32_t x) { return at(x, y); });
      if (t != -1 && t <= w - 1 && t > 18) {
        points.emplace_back(static_cast<float>(t + 18), static_cast<float>(y));
      }
    }
  }
}

struct ReferenceResult {
  std::vector<cv::Point2f> points;
  float corners[8] = {};
  float angle = 0.0f;
  bool fitted = false;
};

inline ReferenceResult ReferenceDetect(const cv::Mat& frame,
                                       const detection::ScanSettings& settings,
                                       float previousAngle) {
  ReferenceResult result;
  result.angle = previousAngle;
  for (int32_t side = 0; side < 4; ++side) {
    ReferenceScanSide(frame, side, settings, result.points);
  }
  if (result.points.size() > 10) {
    cv::RotatedRect box = cv::minAreaRect(result.points);
    while (box.angle >= 0.0f) {
      box.angle -= 90.0f;
      std::swap(box.size.width, box.size.height);
    }
    while (box.angle < -90.0f) {
      box.angle += 90.0f;
      std::swap(box.size.width, box.size.height);
    }
    cv::Mat corners;
    cv::boxPoints(box, corners);
    for (int32_t i = 0; i < 4; ++i) {
      result.corners[2 * i] = corners.at<float>(i, 0);
      result.corners[2 * i + 1] = corners.at<float>(i, 1);
    }
    result.angle = box.angle;
    result.fitted = true;
  }
  return result;
}

// A frame of the given size: a dark desk of value `desk`, with `noise` added uniformly when
// non-zero, and a bright document (value `paper`) centred at `centre`, of `size`, tilted by
// `degrees` (positive turns counter-clockwise as displayed).
struct DocumentScene {
  int32_t width = 1600;
  int32_t height = 1200;
  uint8_t desk = 40;
  uint8_t paper = 210;
  int32_t noise = 0;
  cv::Point2f centre{800.0f, 600.0f};
  cv::Size2f size{1000.0f, 700.0f};
  float degrees = 0.0f;
  uint32_t seed = 1;
};

inline cv::Mat MakeDocumentFrame(const DocumentScene& scene) {
  cv::Mat frame(scene.height, scene.width, CV_8UC3, cv::Scalar::all(scene.desk));
  // OpenCV's angle is clockwise as displayed (y down), so negate for counter-clockwise.
  const cv::RotatedRect document(scene.centre, scene.size, -scene.degrees);
  cv::Point2f vertices[4];
  document.points(vertices);
  std::vector<cv::Point> polygon;
  for (const cv::Point2f& v : vertices) {
    polygon.emplace_back(static_cast<int>(std::lround(v.x)), static_cast<int>(std::lround(v.y)));
  }
  cv::fillConvexPoly(frame, polygon, cv::Scalar::all(scene.paper), cv::LINE_AA);
  if (scene.noise > 0) {
    std::mt19937 random(scene.seed);
    std::uniform_int_distribution<int32_t> delta(-scene.noise, scene.noise);
    for (int32_t y = 0; y < frame.rows; ++y) {
      uint8_t* row = frame.ptr<uint8_t>(y);
      for (int32_t i = 0; i < frame.cols * 3; ++i) {
        row[i] = cv::saturate_cast<uint8_t>(row[i] + delta(random));
      }
    }
  }
  return frame;
}

// A frame of random bytes.
inline cv::Mat MakeNoiseFrame(int32_t width, int32_t height, uint32_t seed) {
  cv::Mat frame(height, width, CV_8UC3);
  cv::RNG random(seed);
  random.fill(frame, cv::RNG::UNIFORM, 0, 256);
  return frame;
}

// The frame's bytes in the delivery layout: rows padded to a multiple of 4 bytes.
inline std::vector<uint8_t> ToFrameBytes(const cv::Mat& frame) {
  const int32_t stride = FrameStride(frame.cols);
  std::vector<uint8_t> bytes(FrameBytes(frame.cols, frame.rows), 0);
  for (int32_t y = 0; y < frame.rows; ++y) {
    std::memcpy(bytes.data() + static_cast<size_t>(y) * stride, frame.ptr(y),
                static_cast<size_t>(frame.cols) * 3);
  }
  return bytes;
}

}  // namespace velmora::testing
