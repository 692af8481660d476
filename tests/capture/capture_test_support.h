// Small helpers shared by the capture suites: a private temporary directory, whole-file reads and
// synthetic frames in the snapshot layout.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capture_dialog/frame_interfaces.h"
#include "platform/text_conversion.h"

namespace velmora::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-capture-XXXXXX");
    m_path = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  std::u16string Wide(const std::string& name) const {
    return platform::Utf8ToWide((m_path / name).string());
  }
  // Names of the entries directly inside the directory.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path m_path;
};

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      bytes.insert(bytes.end(), buffer, buffer + count);
    }
    std::fclose(file);
  }
  return bytes;
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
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
