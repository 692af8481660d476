// SPDX-License-Identifier: Apache-2.0
// From the camera to the file on the main-head path: a tilted document is detected by
// CDetectRectangle, its report recorded in the capture settings as the dialog's OnEvent does, and
// SavePhoto scales, turns and crops the frame. The saved picture must be the document upright:
// landscape as it lies, neither sideways nor upside down, and without desk in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string>

#include "capture/capture_settings.h"
#include "core/image_file.h"
#include "detection/detect_rectangle.h"
#include "param_name.h"
#include "reference_detection.h"
#include "temporary_directory.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

using testing::TemporaryDirectory;

// Forwards rectangle events to the capture settings, as the dialog's OnEvent does.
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

struct TiltCase {
  const char* name;
  float degrees;  // counter-clockwise as displayed
};

const TiltCase kTiltCases[] = {
    {"Level", 0.0f},     {"Plus7", 7.0f},   {"Minus7", -7.0f},   {"Plus20", 20.0f},
    {"Minus20", -20.0f}, {"Plus44", 44.0f}, {"Minus44", -44.0f},
};

// A 1600 x 1200 frame of a 900 x 600 landscape document on a dark desk. A dark mark sits in the
// document's top-left corner and a grey band along its top edge, both inside the paper, so that
// the picture's orientation can be told: upside down moves the mark to the bottom right, sideways
// makes the picture portrait.
cv::Mat TiltedDocument(float degrees) {
  testing::DocumentScene scene;
  scene.size = {900.0f, 600.0f};
  scene.degrees = degrees;
  cv::Mat frame = testing::MakeDocumentFrame(scene);
  const double radians = degrees * CV_PI / 180.0;
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  // Document coordinates (u right, v down, from the centre) to frame pixels, turned
  // counter-clockwise as displayed.
  auto toFrame = [&](double u, double v) {
    return cv::Point(static_cast<int>(std::lround(scene.centre.x + u * c + v * s)),
                     static_cast<int>(std::lround(scene.centre.y - u * s + v * c)));
  };
  auto fill = [&](double u0, double v0, double u1, double v1, int value) {
    const cv::Point polygon[] = {toFrame(u0, v0), toFrame(u1, v0), toFrame(u1, v1),
                                 toFrame(u0, v1)};
    cv::fillConvexPoly(frame, polygon, 4, cv::Scalar::all(value), cv::LINE_AA);
  };
  fill(-450.0 + 80.0, -300.0 + 60.0, 450.0 - 80.0, -300.0 + 110.0, 140);    // band along the top
  fill(-450.0 + 80.0, -300.0 + 130.0, -450.0 + 260.0, -300.0 + 280.0, 30);  // the mark
  return frame;
}

class UprightCaptureTest : public ::testing::TestWithParam<TiltCase> {};

TEST_P(UprightCaptureTest, DetectedDocumentIsSavedUpright) {
  const cv::Mat image = TiltedDocument(GetParam().degrees);
  const std::vector<uint8_t> bytes = testing::ToFrameBytes(image);

  CaptureSettings capture;
  capture.downscale = 1;
  capture.autoCrop = 1;
  Recorder recorder(capture);
  {
    CDetectRectangle detector;
    detector.m_threshold = 80;
    detector.AddListener(&recorder);
    detector.m_enabled = 1;
    detector.ReceiveFrame(bytes.data(), image.cols, image.rows, static_cast<int32_t>(bytes.size()));
    ASSERT_TRUE(detector.WaitUntilIdle(10s));
    ASSERT_EQ(detector.LastReport().runs, 1u);
    ASSERT_GT(detector.LastReport().points, 10);
  }

  TemporaryDirectory directory;
  const std::filesystem::path path = directory.Path() / "document.png";
  capture.SavePhoto(directory.Wide("document.png"),
                    FrameInfo{image.cols, image.rows, 0, bytes.data()});
  std::string error;
  const cv::Mat colour = imaging::ReadColourImage(path.string(), imaging::kMaxImagePixels, error);
  ASSERT_FALSE(colour.empty()) << error;
  cv::Mat saved;
  cv::cvtColor(colour, saved, cv::COLOR_BGR2GRAY);

  // The document, halved by the downscale, is 450 x 300; the crop lies a few pixels inside its
  // edges.
  EXPECT_NEAR(saved.cols, 450, 25);
  EXPECT_NEAR(saved.rows, 300, 25);
  // No desk in the corners of the picture: a turn by the wrong angle leaves dark wedges there.
  const int cw = saved.cols / 10;
  const int ch = saved.rows / 10;
  const cv::Rect corners[] = {{0, 0, cw, ch},
                              {saved.cols - cw, 0, cw, ch},
                              {0, saved.rows - ch, cw, ch},
                              {saved.cols - cw, saved.rows - ch, cw, ch}};
  for (const cv::Rect& corner : corners) {
    EXPECT_GT(cv::mean(saved(corner))[0], 150.0) << "desk in the corner at " << corner;
  }
  // The mark lies in the top-left quadrant and the band across the top.
  const cv::Mat left = saved(cv::Rect(0, 0, saved.cols / 2, saved.rows / 2));
  const cv::Mat right = saved(cv::Rect(saved.cols / 2, 0, saved.cols / 2, saved.rows / 2));
  const cv::Mat bottom = saved(cv::Rect(0, saved.rows / 2, saved.cols, saved.rows / 2));
  EXPECT_LT(cv::mean(left)[0], cv::mean(right)[0] - 20.0);
  EXPECT_LT(cv::mean(saved.rowRange(0, saved.rows / 2))[0], cv::mean(bottom)[0] - 20.0);
}

INSTANTIATE_TEST_SUITE_P(Tilts, UprightCaptureTest, ::testing::ValuesIn(kTiltCases),
                         velmora::testing::ParamName());

}  // namespace
}  // namespace velmora
