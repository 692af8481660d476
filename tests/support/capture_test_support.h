// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the capture suites: whole-file reads and synthetic frames in the snapshot
// layout, with the shared temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/frame_interfaces.h"
#include "platform/text_conversion.h"
#include "temporary_directory.h"

namespace velmora::testing {

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  ASSERT_TRUE(file.is_open());
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A snapshot frame that owns its buffer: rows padded to 4 bytes, padding bytes set to 0xA5.
class TestFrame {
 public:
  TestFrame(int32_t width, int32_t height)
      : m_width(width), m_height(height), m_bytes(FrameBytes(width, height), 0xA5) {}

  // Random pixels from a fixed seed.
  static TestFrame Random(int32_t width, int32_t height, uint32_t seed) {
    TestFrame frame(width, height);
    std::mt19937 generator(seed);
    cv::Mat pixels = frame.Image();
    for (int y = 0; y < height; ++y) {
      auto* row = pixels.ptr<uint8_t>(y);
      for (int x = 0; x < width * 3; ++x) {
        row[x] = static_cast<uint8_t>(generator());
      }
    }
    return frame;
  }

  // The pixels as an image over the buffer (rows of FrameStride bytes).
  cv::Mat Image() {
    return cv::Mat(m_height, m_width, CV_8UC3, m_bytes.data(),
                   static_cast<size_t>(FrameStride(m_width)));
  }
  FrameInfo Info() const { return FrameInfo{m_width, m_height, 0, m_bytes.data()}; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  int32_t m_width;
  int32_t m_height;
  std::vector<uint8_t> m_bytes;
};

}  // namespace velmora::testing
