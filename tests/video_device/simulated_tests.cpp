// SPDX-License-Identifier: Apache-2.0
// The simulated two-head camera: its names, the modes each head accepts, its frames, and a main
// head snapshot that the document detector finds at the configured angle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "camera_test_support.h"
#include "detection/detect_rectangle.h"
#include "environment.h"
#include "param_name.h"
#include "platform/image_encoder.h"
#include "platform/text_conversion.h"
#include "temporary_directory.h"
#include "video_device/simulated/simulated_backend.h"
#include "video_device/simulated/simulated_scene.h"
#include "video_operate_contract.h"

namespace velmora::testing {
namespace {

TEST(SimulatedCamera, ListsTheSecondaryThenTheMainHeadWithTheirIdentifiers) {
  SimulatedBackend backend;
  ASSERT_EQ(backend.EnumVideoDevice(), 2);
  std::u16string secondary;
  std::u16string main;
  ASSERT_EQ(backend.GetDevDisplayName(secondary, 0), 0);
  ASSERT_EQ(backend.GetDevDisplayName(main, 1), 0);
  EXPECT_EQ(secondary.find(u"VID_2E53&PID_7D20"), 0u);
  EXPECT_EQ(main.find(u"VID_2E53&PID_4C6B"), 0u);
  std::u16string none;
  EXPECT_NE(backend.GetDevDisplayName(none, 2), 0);
}

struct ModeCase {
  const char* name;
  int32_t device;
  int32_t width;
  int32_t height;
  MediaSubtype subtype;
  bool streams;
};

class SimulatedModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SimulatedModes, EachHeadStreamsOnlyItsOwnSizeAndSubtypes) {
  const ModeCase& param = GetParam();
  SimulatedBackend backend;
  // Render the main scene first: OpenCV starts its own worker pool then, which is not ours.
  ASSERT_NE(backend.MainScene(1600, 1200), nullptr);
  const int threadsBefore = ThreadBaseline();
  std::u16string name;
  ASSERT_EQ(backend.GetDevDisplayName(name, param.device), 0);
  IVideoOperate* video = backend.CreateVideoOperate();
  CountingReceiver receiver;
  video->AddStreamReceiver(&receiver);
  ASSERT_EQ(video->SelectDevice(name), 0);
  EXPECT_EQ(video->StartStream(param.width, param.height, param.subtype) == 0, param.streams);
  if (param.streams) {
    ASSERT_TRUE(receiver.WaitFor(2));
    const auto last = receiver.LastFrame();
    EXPECT_EQ(last.width, param.width);
    EXPECT_EQ(last.height, param.height);
    EXPECT_EQ(last.length, static_cast<int32_t>(FrameBytes(param.width, param.height)));
  } else {
    EXPECT_FALSE(receiver.WaitFor(1, std::chrono::milliseconds(80)));
  }
  video->Release();
  EXPECT_TRUE(ThreadCountReturnsTo(threadsBefore)) << "the frame thread outlived Release";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatedModes,
    ::testing::Values(
        // The secondary head has no MJPG mode: the dialog's YUY2 retry runs for real.
        ModeCase{"SecondaryRefusesMjpg", 0, 800, 600, MEDIASUBTYPE_MJPG, false},
        ModeCase{"SecondaryStreamsYuy2", 0, 800, 600, MEDIASUBTYPE_YUY2, true},
        ModeCase{"SecondaryRefusesMainSize", 0, 1600, 1200, MEDIASUBTYPE_YUY2, false},
        ModeCase{"MainStreamsMjpg", 1, 1600, 1200, MEDIASUBTYPE_MJPG, true},
        ModeCase{"MainStreamsYuy2", 1, 1600, 1200, MEDIASUBTYPE_YUY2, true},
        ModeCase{"MainRefusesSecondarySize", 1, 800, 600, MEDIASUBTYPE_MJPG, false}),
    ParamName());

TEST(SimulatedCamera, UnknownNameSelectsNothing) {
  SimulatedBackend backend;
  IVideoOperate* video = backend.CreateVideoOperate();
  EXPECT_NE(video->SelectDevice(u"VID_2E53&PID_4C6B"), 0);
  EXPECT_NE(video->StartStream(1600, 1200, MEDIASUBTYPE_MJPG), 0);
  video->Release();
}

TEST(SimulatedCamera, SecondaryHeadSceneMoves) {
  SimulatedBackend backend;
  IVideoOperate* video = backend.CreateVideoOperate();
  RecordingListener listener;
  video->RegisterEventListener(&listener);
  ASSERT_EQ(video->SelectDevice(kSimulatedSecondaryName), 0);
  ASSERT_EQ(video->StartStream(800, 600, MEDIASUBTYPE_YUY2), 0);
  ASSERT_EQ(video->TakeSnapshot(u"a", 0), 0);
  const std::vector<uint8_t> first = listener.LastPixels();
  CountingReceiver receiver;
  video->AddStreamReceiver(&receiver);
  ASSERT_TRUE(receiver.WaitFor(3));
  ASSERT_EQ(video->TakeSnapshot(u"b", 0), 0);
  EXPECT_NE(listener.LastPixels(), first);
  video->Release();
}

// The drifting page: away from its rest by more than the stillness tolerance (20 pixels on the
// main head) at every moment of the drift, and never standing still for long, then at rest.
TEST(SimulatedCamera, PageDriftsAwayFromItsRestThenLiesStill) {
  double slowest = 1e9;
  PageOffset previous = DriftOffset(0, 3000);
  for (uint32_t ms = 0; ms < 3000; ms += 10) {
    const PageOffset offset = DriftOffset(ms, 3000);
    EXPECT_GE(std::hypot(offset.x, offset.y), 39.0) << ms;
    if (ms > 0) {
      slowest = std::min(slowest, std::hypot(offset.x - previous.x, offset.y - previous.y));
    }
    previous = offset;
  }
  EXPECT_GT(slowest, 2.0);  // pixels per 10 ms: 20 pixels within 100 ms
  for (const uint32_t ms : {3000u, 3001u, 100000u}) {
    EXPECT_EQ(DriftOffset(ms, 3000).x, 0);
    EXPECT_EQ(DriftOffset(ms, 3000).y, 0);
  }
  EXPECT_EQ(DriftOffset(0, 0).x, 0);
}

TEST(SimulatedCamera, ShiftFrameMovesThePictureAndRepeatsItsEdges) {
  // 5 × 3 pixels (stride 16), each pixel's bytes its column, row and 7.
  std::vector<uint8_t> source(static_cast<size_t>(FrameStride(5)) * 3, 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      uint8_t* pixel = source.data() + y * FrameStride(5) + x * 3;
      pixel[0] = static_cast<uint8_t>(x);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = 7;
    }
  }
  std::vector<uint8_t> target(source.size(), 0xEE);
  ShiftFrame(source.data(), target.data(), 5, 3, PageOffset{2, -1});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const uint8_t* pixel = target.data() + y * FrameStride(5) + x * 3;
      EXPECT_EQ(pixel[0], std::max(0, x - 2)) << x << "," << y;
      EXPECT_EQ(pixel[1], std::min(2, y + 1)) << x << "," << y;
      EXPECT_EQ(pixel[2], 7);
    }
  }
  ShiftFrame(source.data(), target.data(), 5, 3, PageOffset{-9, 0});  // beyond the width
  EXPECT_EQ(target[0], 4);
}

// Difference of two box angles modulo 90 degrees (a rotated rectangle's angle is only defined up
// to quarter turns), in [0, 45].
double QuarterTurnDistance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 90.0);
  return std::min(d, 90.0 - d);
}

struct AngleCase {
  const char* name;
  const char* setting;  // VELMORA_SIM_ANGLE, or nullptr for the default
  double clockwiseDegrees;
};

class SimulatedMainHead : public ::testing::TestWithParam<AngleCase> {
 protected:
  void TearDown() override { UnsetEnvironment("VELMORA_SIM_ANGLE"); }
};

TEST_P(SimulatedMainHead, SnapshotShowsThePageTheDetectorFindsAtTheConfiguredAngle) {
  const AngleCase& param = GetParam();
  if (param.setting != nullptr) {
    SetEnvironment("VELMORA_SIM_ANGLE", param.setting);
  } else {
    UnsetEnvironment("VELMORA_SIM_ANGLE");
  }
  UnsetEnvironment("VELMORA_SIM_DOCUMENT");
  SimulatedBackend backend;
  IVideoOperate* video = backend.CreateVideoOperate();
  RecordingListener listener;
  video->RegisterEventListener(&listener);
  ASSERT_EQ(video->SelectDevice(kSimulatedMainName), 0);
  ASSERT_EQ(video->StartStream(1600, 1200, MEDIASUBTYPE_MJPG), 0);
  ASSERT_EQ(video->TakeSnapshot(u"/tmp/page.jpg", 0), 0);
  video->Release();
  const std::vector<uint8_t> pixels = listener.LastPixels();
  ASSERT_EQ(pixels.size(), FrameBytes(1600, 1200));

  CDetectRectangle detector;
  detector.m_threshold = 80;
  detector.m_enabled = 1;
  detector.ReceiveFrame(pixels.data(), 1600, 1200, static_cast<int32_t>(pixels.size()));
  ASSERT_TRUE(detector.WaitUntilIdle(std::chrono::seconds(20)));
  const DetectionReport report = detector.LastReport();
  ASSERT_EQ(report.runs, 1u);
  ASSERT_GT(report.points, 10);

  std::vector<cv::Point2f> corners;
  for (int i = 0; i < 4; ++i) {
    corners.emplace_back(report.corners[2 * i], report.corners[2 * i + 1]);
  }
  const cv::RotatedRect box = cv::minAreaRect(corners);
  EXPECT_LE(QuarterTurnDistance(report.angle, param.clockwiseDegrees), 1.0)
      << "detected " << report.angle;
  // Centred, and about two thirds of the frame.
  EXPECT_NEAR(box.center.x, 800, 16);
  EXPECT_NEAR(box.center.y, 600, 16);
  const double fraction = box.size.area() / (1600.0 * 1200.0);
  EXPECT_GT(fraction, 0.55);
  EXPECT_LT(fraction, 0.72);
  // The long side runs clockwise from the x axis: its end to the right lies lower in the frame.
  if (param.clockwiseDegrees != 0.0) {
    cv::Point2f pts[4];
    box.points(pts);
    int longest = 0;
    double longestLength = 0;
    for (int i = 0; i < 4; ++i) {
      const cv::Point2f edge = pts[(i + 1) % 4] - pts[i];
      if (std::hypot(edge.x, edge.y) > longestLength) {
        longestLength = std::hypot(edge.x, edge.y);
        longest = i;
      }
    }
    cv::Point2f edge = pts[(longest + 1) % 4] - pts[longest];
    if (edge.x < 0) {
      edge = -edge;
    }
    const double slope = std::atan2(edge.y, edge.x) * 180.0 / CV_PI;
    EXPECT_NEAR(slope, param.clockwiseDegrees, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatedMainHead,
                         ::testing::Values(AngleCase{"DefaultSixDegrees", nullptr, 6.0},
                                           AngleCase{"Clockwise12", "12", 12.0},
                                           AngleCase{"Anticlockwise9", "-9", -9.0},
                                           AngleCase{"Unparsable", "six", 6.0}),
                         ParamName());

struct DocumentCase {
  const char* name;
  bool writeFile;
  // Expected colour at the frame centre, blue-green-red.
  int blue;
  int green;
  int red;
};

class SimulatedDocument : public ::testing::TestWithParam<DocumentCase> {
 protected:
  void TearDown() override { UnsetEnvironment("VELMORA_SIM_DOCUMENT"); }
};

TEST_P(SimulatedDocument, PageComesFromTheNamedImageOrTheBuiltInPage) {
  const DocumentCase& param = GetParam();
  const TemporaryDirectory directory;
  const std::filesystem::path file = directory.Path() / "document.png";
  if (param.writeFile) {
    const cv::Mat page(300, 400, CV_8UC3, cv::Scalar(200, 170, 150));
    const platform::PixelView view{page.data, 400, 300, 3, static_cast<uint32_t>(page.step)};
    std::vector<uint8_t> png;
    ASSERT_EQ(platform::EncodeImage(view, platform::ImageFormat::kPng, 0, png),
              platform::EncodeStatus::kOk);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  SetEnvironment("VELMORA_SIM_DOCUMENT", file.string().c_str());
  UnsetEnvironment("VELMORA_SIM_ANGLE");
  SimulatedBackend backend;
  IVideoOperate* video = backend.CreateVideoOperate();
  RecordingListener listener;
  video->RegisterEventListener(&listener);
  ASSERT_EQ(video->SelectDevice(kSimulatedMainName), 0);
  ASSERT_EQ(video->StartStream(1600, 1200, MEDIASUBTYPE_YUY2), 0);
  ASSERT_EQ(video->TakeSnapshot(u"p.png", 0), 0);
  video->Release();
  const std::vector<uint8_t> pixels = listener.LastPixels();
  ASSERT_EQ(pixels.size(), FrameBytes(1600, 1200));
  // A spot in the page's blank right margin, on its middle line, turned by the default 6 degrees.
  const double offset = 0.44 * backend.MainScene(1600, 1200)->PageWidth();
  const double theta = 6.0 * CV_PI / 180.0;
  const int x = static_cast<int>(800 + offset * std::cos(theta));
  const int y = static_cast<int>(600 + offset * std::sin(theta));
  const size_t at = static_cast<size_t>(FrameStride(1600)) * y + static_cast<size_t>(x) * 3;
  EXPECT_NEAR(pixels[at], param.blue, 8);
  EXPECT_NEAR(pixels[at + 1], param.green, 8);
  EXPECT_NEAR(pixels[at + 2], param.red, 8);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatedDocument,
                         ::testing::Values(DocumentCase{"FromFile", true, 200, 170, 150},
                                           // An unreadable file gives the built-in page.
                                           DocumentCase{"MissingFileFallsBack", false, 236, 240,
                                                        242}),
                         ParamName());

// The desks and the hand, chosen through the environment.
class SimulatedDeskTest : public ::testing::Test {
 protected:
  void TearDown() override {
    UnsetEnvironment("VELMORA_SIM_DESK");
    UnsetEnvironment("VELMORA_SIM_HAND");
  }

  // One frame of the main head's scene as the environment now says.
  cv::Mat Frame() {
    const auto scene = m_backend.MainScene(1600, 1200);
    EXPECT_NE(scene, nullptr);
    if (scene == nullptr) {
      return {};
    }
    m_corners = scene->PageCorners();
    m_pixels.assign(FrameBytes(1600, 1200), 0);
    std::minstd_rand random(7);
    scene->Render(m_pixels.data(), random);
    return cv::Mat(1200, 1600, CV_8UC3, m_pixels.data(), static_cast<size_t>(FrameStride(1600)));
  }

  SimulatedBackend m_backend;
  std::array<float, 8> m_corners{};
  std::vector<uint8_t> m_pixels;
};

struct DeskCase {
  const char* name;
  const char* value;  // nullptr: unset
  double greyLow;     // the desk's mean grey off the page
  double greyHigh;
  double spreadLow;  // and its spread there (a pattern varies much more than a plain desk)
};

class SimulatedDesks : public SimulatedDeskTest, public ::testing::WithParamInterface<DeskCase> {};

TEST_P(SimulatedDesks, LayThePageOnTheChosenDesk) {
  const DeskCase& c = GetParam();
  if (c.value != nullptr) {
    SetEnvironment("VELMORA_SIM_DESK", c.value);
  }
  const cv::Mat frame = Frame();
  ASSERT_FALSE(frame.empty());
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  // Off the page: a strip along the frame's top right; the page's top-right corner lies lower.
  ASSERT_GT(m_corners[3], 120.0f);
  cv::Scalar mean;
  cv::Scalar spread;
  cv::meanStdDev(grey(cv::Rect(1300, 0, 300, 100)), mean, spread);
  EXPECT_GE(mean[0], c.greyLow);
  EXPECT_LE(mean[0], c.greyHigh);
  EXPECT_GE(spread[0], c.spreadLow);
  // The page stays where its corners say, bright in its middle whatever the desk.
  const cv::Point2f centre((m_corners[0] + m_corners[4]) / 2, (m_corners[1] + m_corners[5]) / 2);
  EXPECT_NEAR(centre.x, 800.0f, 1.0f);
  EXPECT_NEAR(centre.y, 600.0f, 1.0f);
  EXPECT_GT(cv::mean(grey(cv::Rect(600, 660, 120, 40)))[0], 200.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatedDesks,
                         ::testing::Values(DeskCase{"DefaultIsDark", nullptr, 40, 75, 0},
                                           DeskCase{"Dark", "dark", 40, 75, 0},
                                           DeskCase{"Wood", "Wood", 120, 200, 3},
                                           DeskCase{"White", "white", 175, 235, 0},
                                           DeskCase{"Pattern", "pattern", 90, 190, 25},
                                           // One diagnostic line, and the dark desk.
                                           DeskCase{"UnknownIsDark", "marble", 40, 75, 0}),
                         ParamName());

struct HandCase {
  const char* name;
  const char* value;
  bool hand;
};

class SimulatedHands : public SimulatedDeskTest, public ::testing::WithParamInterface<HandCase> {};

TEST_P(SimulatedHands, LayAHandOverThePagesRightEdge) {
  SetEnvironment("VELMORA_SIM_HAND", GetParam().value);
  SetEnvironment("VELMORA_SIM_DESK", "white");
  const cv::Mat frame = Frame();
  ASSERT_FALSE(frame.empty());
  // 60 pixels inside the middle of the page's right edge (corners 1 and 2), and as far outside.
  const cv::Point2f edge((m_corners[2] + m_corners[4]) / 2, (m_corners[3] + m_corners[5]) / 2);
  const cv::Point2f inward =
      (cv::Point2f(800, 600) - edge) / cv::norm(cv::Point2f(800, 600) - edge);
  for (const float along : {60.0f, -60.0f}) {
    const cv::Point2f at = edge + along * inward;
    const cv::Scalar colour =
        cv::mean(frame(cv::Rect(cvRound(at.x) - 5, cvRound(at.y) - 5, 10, 10)));
    // Skin is much redder than blue; the page and the white desk are near grey.
    const bool skin = colour[2] - colour[0] > 45 && colour[2] < 215;
    EXPECT_EQ(skin, GetParam().hand) << "at " << along << ": " << colour;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatedHands,
                         ::testing::Values(HandCase{"One", "1", true}, HandCase{"Zero", "0", false},
                                           HandCase{"Empty", "", false},
                                           HandCase{"UnknownIsNone", "yes", false}),
                         ParamName());

TEST(SimulatedCamera, DeskAndHandWords) {
  EXPECT_EQ(ParseSimulatedDesk("PATTERN"), SimulatedDesk::kPattern);
  EXPECT_EQ(ParseSimulatedDesk(""), SimulatedDesk::kDark);
  EXPECT_EQ(ParseSimulatedDesk("woods"), std::nullopt);
  EXPECT_EQ(ParseSimulatedHand("1"), true);
  EXPECT_EQ(ParseSimulatedHand(" 1"), std::nullopt);
}

// --- The contract every video object keeps ---

// The secondary head: the smaller frames keep the contract quick.
class SimulatedRig final : public CameraRig {
 public:
  explicit SimulatedRig(std::chrono::milliseconds snapshotWait) : m_backend(snapshotWait) {
    m_backend.SetStalledForTesting(true);
  }
  IVideoOperate* Create() override { return m_backend.CreateVideoOperate(); }
  std::u16string Name() const override { return kSimulatedSecondaryName; }
  std::u16string NotAName() const override { return u"sim0"; }
  int32_t Width() const override { return 800; }
  int32_t Height() const override { return 600; }
  MediaSubtype Subtype() const override { return MEDIASUBTYPE_YUY2; }
  // Its exposure never settles: every frame is good.
  int32_t WarmupFrames() const override { return 0; }
  void SendFrames() override { m_backend.SetStalledForTesting(false); }
  bool IsGoodFrame(const RecordingListener::Event&) const override { return true; }
  void ExpectEverythingReturned() const override {}

 private:
  SimulatedBackend m_backend;
};

std::unique_ptr<CameraRig> MakeSimulatedRig(std::chrono::milliseconds snapshotWait) {
  return std::make_unique<SimulatedRig>(snapshotWait);
}

INSTANTIATE_TEST_SUITE_P(Backends, VideoOperateContract,
                         ::testing::Values(CameraRigFactory{"Simulated", &MakeSimulatedRig}),
                         ParamName());

}  // namespace
}  // namespace velmora::testing
