// SPDX-License-Identifier: Apache-2.0
// The main head's picture at full resolution: the simulated camera's A4 page detected, recorded and
// saved once with the frame halved first (the standard way) and once at the frame's own size. The
// full picture must be the same page cut in the same place at twice the size; the secondary head's
// picture and the JPEG quality follow the record's settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "capture/capture_settings.h"
#include "capture/cx_image.h"
#include "core/image_file.h"
#include "detection/detect_rectangle.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "temporary_directory.h"
#include "video_device/simulated/simulated_scene.h"

namespace velmora {
namespace {

// The saved picture, blue-green-red, as the library's image-file reader decodes it.
cv::Mat ReadSaved(const std::string& path) {
  std::string error;
  return imaging::ReadColourImage(path, imaging::kMaxImagePixels, error);
}

using namespace std::chrono_literals;

class Recorder final : public IEventListener {
 public:
  explicit Recorder(CaptureSettings& settings) : m_settings(settings) {}
  int32_t OnEvent(uint32_t code, const void* payload, const void* extra) override {
    if (code == EVT_RECT_DETECTED && payload != nullptr && extra != nullptr) {
      m_settings.RecordRectangle(static_cast<const float*>(payload),
                                 static_cast<const float*>(extra));
    }
    return 0;
  }

 private:
  CaptureSettings& m_settings;
};

// One main-head frame of the simulated camera, in the frame layout.
std::vector<uint8_t> SimulatedFrame(double angle) {
  const auto scene = MainHeadScene::Make(1600, 1200, angle, "");
  std::vector<uint8_t> frame(static_cast<size_t>(FrameStride(1600)) * 1200);
  if (scene) {
    std::minstd_rand random(7);
    scene->Render(frame.data(), random);
  }
  return frame;
}

// Detects the page in `frame` and saves it at `path` as the main head does, with the given factor.
cv::Mat SaveMainHead(const std::vector<uint8_t>& frame, int32_t factor,
                     const std::filesystem::path& path) {
  CaptureSettings capture;
  capture.downscale = 1;
  capture.autoCrop = 1;
  capture.downscaleFactor = factor;
  Recorder recorder(capture);
  {
    CDetectRectangle detector;
    detector.m_threshold = 80;
    detector.AddListener(&recorder);
    detector.m_enabled = 1;
    detector.ReceiveFrame(frame.data(), 1600, 1200, static_cast<int32_t>(frame.size()));
    if (!detector.WaitUntilIdle(10s) || detector.LastReport().points <= 10) {
      ADD_FAILURE() << "no page detected";
      return {};
    }
  }
  capture.SavePhoto(platform::Utf8ToWide(path.string()), FrameInfo{1600, 1200, 0, frame.data()});
  return ReadSaved(path.string());
}

// Mean absolute difference per channel value of `a` and `b` over their common top-left part.
double MeanDifference(const cv::Mat& a, const cv::Mat& b) {
  const cv::Rect common(0, 0, std::min(a.cols, b.cols), std::min(a.rows, b.rows));
  cv::Mat difference;
  cv::absdiff(a(common), b(common), difference);
  const cv::Scalar mean = cv::mean(difference);
  return (mean[0] + mean[1] + mean[2]) / 3.0;
}

struct AngleCase {
  const char* name;
  double degrees;  // the simulated page's tilt, clockwise as displayed
};

const AngleCase kAngleCases[] = {{"Level", 0.0}, {"Default6", 6.0}, {"Minus12", -12.0}};

class FullResolutionTest : public ::testing::TestWithParam<AngleCase> {
 protected:
  testing::TemporaryDirectory m_directory;
};

TEST_P(FullResolutionTest, SamePageCutInTheSamePlaceAtTwiceTheSize) {
  const std::vector<uint8_t> frame = SimulatedFrame(GetParam().degrees);
  const cv::Mat standard =
      SaveMainHead(frame, kStandardDownscaleFactor, m_directory.Path() / "standard.png");
  const cv::Mat full = SaveMainHead(frame, kFullResolutionFactor, m_directory.Path() / "full.png");
  ASSERT_FALSE(standard.empty());
  ASSERT_FALSE(full.empty());
  // The A4 page, about 600 × 420 the standard way. Twice that within 4 pixels: the corners of the
  // halved box are truncated toward the centre by up to a pixel each before the turn, so the
  // standard crop may come out up to 2 of its pixels narrower (4 at full scale) than the exact
  // half; the full crop's own truncation is at most one full-scale pixel a corner.
  EXPECT_GT(standard.cols, 500);
  EXPECT_NEAR(full.cols, 2 * standard.cols, 4);
  EXPECT_NEAR(full.rows, 2 * standard.rows, 4);

  cv::Mat halved;
  cv::resize(full, halved, standard.size(), 0, 0, cv::INTER_AREA);
  const double same = MeanDifference(halved, standard);
  EXPECT_LT(same, 8.0);
  // The measure tells a cut in another place: a few pixels off is already far more.
  const cv::Mat shifted = halved(cv::Rect(4, 4, halved.cols - 4, halved.rows - 4));
  EXPECT_GT(MeanDifference(shifted, standard), same + 4.0);
}

INSTANTIATE_TEST_SUITE_P(Angles, FullResolutionTest, ::testing::ValuesIn(kAngleCases),
                         velmora::testing::ParamName());

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SecondaryCase {
  const char* name;
  int32_t factor;
  int32_t quality;  // as set on the record
  uint8_t used;     // the quality the JPEG must have been encoded with
};

const SecondaryCase kSecondaryCases[] = {
    {"StandardDefault", kStandardDownscaleFactor, kStandardJpegQuality, 60},
    {"FullQuality95", kFullResolutionFactor, 95, 95},
    {"FullQuality1", kFullResolutionFactor, 1, 1},
    {"OutOfRangeCountsAs60", kFullResolutionFactor, 0, 60},
};

class SecondaryHeadTest : public ::testing::TestWithParam<SecondaryCase> {
 protected:
  testing::TemporaryDirectory m_directory;
};

// The secondary head's frame is saved as it comes, whatever the factor, at the record's quality.
TEST_P(SecondaryHeadTest, SavedAsItComesAtTheQualitySet) {
  const SecondaryCase& c = GetParam();
  const cv::Mat frame(600, 800, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
  CaptureSettings capture;
  capture.downscaleFactor = c.factor;
  capture.jpegQuality = c.quality;
  const std::filesystem::path png = m_directory.Path() / "secondary.png";
  const std::filesystem::path jpg = m_directory.Path() / "secondary.jpg";
  capture.SavePhoto(platform::Utf8ToWide(png.string()), FrameInfo{800, 600, 0, frame.data});
  capture.SavePhoto(platform::Utf8ToWide(jpg.string()), FrameInfo{800, 600, 0, frame.data});

  const cv::Mat saved = ReadSaved(png.string());
  ASSERT_EQ(saved.size(), frame.size());
  EXPECT_EQ(cv::norm(saved, frame, cv::NORM_INF), 0.0);

  CxImage reference(0);
  ASSERT_TRUE(reference.CreateFromArray(frame.data, 800, 600, 24, 2400, true));
  ASSERT_TRUE(reference.SetJpegQuality(c.used));
  std::vector<uint8_t> expected;
  ASSERT_TRUE(reference.Encode(CxImage::kFormatJpeg, expected));
  EXPECT_EQ(FileBytes(jpg), expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, SecondaryHeadTest, ::testing::ValuesIn(kSecondaryCases),
                         velmora::testing::ParamName());

}  // namespace
}  // namespace velmora
