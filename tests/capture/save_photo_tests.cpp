// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <random>
#include <thread>

#include "capture/capture_geometry.h"
#include "capture/capture_settings.h"
#include "capture_test_support.h"
#include "param_name.h"
#include "test_images.h"

namespace velmora {
namespace {

using testing::ReadBytes;
using testing::TemporaryDirectory;
using testing::TestFrame;
using testing::WriteBytes;

cv::Mat ReadPicture(const std::filesystem::path& path) {
  return testing::OpenCvRead(path.string(), cv::IMREAD_UNCHANGED);
}

bool SameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// With both flags clear the frame is saved unchanged: same size, first row on top, blue, green,
// red in the right order. The odd width gives the frame padded rows. The frame is only read.
struct FormatName {
  const char* name;
  const char* extension;
};

class RoundTripTest : public ::testing::TestWithParam<FormatName> {};

TEST_P(RoundTripTest, LosslessFormatsKeepEveryPixel) {
  TemporaryDirectory directory;
  TestFrame frame = TestFrame::Random(37, 23, 3);
  const std::vector<uint8_t> before = frame.Bytes();
  CaptureSettings settings;
  const std::string name = std::string("out.") + GetParam().extension;
  settings.SavePhoto(directory.Wide(name), frame.Info());
  EXPECT_EQ(frame.Bytes(), before);
  EXPECT_TRUE(SameImage(ReadPicture(directory.Path() / name), frame.Image()));
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest,
                         ::testing::Values(FormatName{"Bmp", "bmp"}, FormatName{"Png", "png"},
                                           FormatName{"Tiff", "tif"}),
                         velmora::testing::ParamName());

// What each combination of flags and report does to a 1600 × 1200 main-head frame, against the
// 800 × 600 resize of the same frame made directly.
struct StageCase {
  const char* name;
  bool downscale;
  bool autoCrop;
  bool report;
  std::array<float, 8> corners;
  float angle;
  cv::Rect expected;  // part of the resized frame; empty for the full frame at its own size
};

class PipelineStageTest : public ::testing::TestWithParam<StageCase> {};

TEST_P(PipelineStageTest, SavesTheExpectedPartOfTheFrame) {
  const StageCase& c = GetParam();
  TemporaryDirectory directory;
  TestFrame frame = TestFrame::Random(1600, 1200, 5);
  CaptureSettings settings;
  settings.downscale = c.downscale ? 1 : 0;
  settings.autoCrop = c.autoCrop ? 1 : 0;
  if (c.report) {
    settings.RecordRectangle(c.corners.data(), &c.angle);
  }
  settings.SavePhoto(directory.Wide("out.png"), frame.Info());
  const cv::Mat saved = ReadPicture(directory.Path() / "out.png");
  if (c.expected.empty()) {
    EXPECT_TRUE(SameImage(saved, frame.Image()));
    return;
  }
  cv::Mat resized;
  cv::resize(frame.Image(), resized, cv::Size(800, 600), 0, 0, cv::INTER_LINEAR);
  EXPECT_TRUE(SameImage(saved, resized(c.expected))) << saved.size();
}

constexpr std::array<float, 8> kWorkedBox{200, 100, 900, 100, 900, 700, 200, 700};
constexpr std::array<float, 8> kNoDocument{};

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineStageTest,
    ::testing::Values(
        StageCase{"FlagsClearFullSize", false, false, true, kWorkedBox, 0.0f, {}},
        StageCase{"DownscaleOnly", true, false, true, kWorkedBox, 0.0f, {0, 0, 800, 600}},
        // 1600 × 1200 with that box at 0° gives 350 × 300 cut from (100, 50).
        StageCase{"WorkedExample", true, true, true, kWorkedBox, 0.0f, {100, 50, 350, 300}},
        // −90 is used as 0.
        StageCase{
            "MinusNinetyIsUpright", true, true, true, kWorkedBox, -90.0f, {100, 50, 350, 300}},
        StageCase{"NoReportYet", true, true, false, kWorkedBox, 0.0f, {0, 0, 800, 600}},
        StageCase{"ReportWithoutDocument", true, true, true, kNoDocument, 0.0f, {0, 0, 800, 600}},
        // A box reaching over the top-left corner is clipped to the canvas.
        StageCase{"ClippedToCanvas",
                  true,
                  true,
                  true,
                  {-200, -100, 900, -100, 900, 700, -200, 700},
                  0.0f,
                  {0, 0, 450, 350}},
        StageCase{"BoxOutsideCanvas",
                  true,
                  true,
                  true,
                  {1700, 100, 2000, 100, 2000, 400, 1700, 400},
                  0.0f,
                  {0, 0, 800, 600}}),
    velmora::testing::ParamName());

// The perspective crop in the pipeline: the reported quadrilateral of the frame, halved onto the
// 800 × 600 working image at the standard resolution and taken as it is at full resolution; the
// whole working image for "no document" and for an outline that is no usable quadrilateral.
struct PerspectiveStageCase {
  const char* name;
  bool full;  // Resolution=full: the box is not halved and the working image is the frame
  bool autoCrop;
  std::array<float, 8> corners;
  bool cropped;
};

class PerspectiveStageTest : public ::testing::TestWithParam<PerspectiveStageCase> {};

TEST_P(PerspectiveStageTest, SavesTheWarpedQuadrilateralOrTheWholeImage) {
  const PerspectiveStageCase& c = GetParam();
  TemporaryDirectory directory;
  TestFrame frame = TestFrame::Random(1600, 1200, 11);
  CaptureSettings settings;
  settings.downscale = 1;
  settings.autoCrop = c.autoCrop ? 1 : 0;
  settings.perspectiveCrop = 1;
  settings.downscaleFactor = c.full ? kFullResolutionFactor : kStandardDownscaleFactor;
  const float angle = -60.0f;  // the deskew's angle plays no part
  settings.RecordRectangle(c.corners.data(), &angle);
  settings.SavePhoto(directory.Wide("out.png"), frame.Info());
  const cv::Mat saved = ReadPicture(directory.Path() / "out.png");

  cv::Mat working = frame.Image();
  if (!c.full) {
    cv::resize(frame.Image(), working, cv::Size(800, 600), 0, 0, cv::INTER_LINEAR);
  }
  if (!c.cropped) {
    EXPECT_TRUE(SameImage(saved, working)) << saved.size();
    return;
  }
  const std::optional<PerspectiveCrop> crop = ComputePerspectiveCrop(
      c.corners, c.full ? 1.0f : kDownscaledBoxDivisor, working.cols, working.rows);
  ASSERT_TRUE(crop);
  EXPECT_TRUE(SameImage(saved, WarpPerspectiveCrop(working, *crop))) << saved.size();
  EXPECT_EQ(settings.angle.load(), angle) << "the deskew's angle adjustment ran";
}

constexpr std::array<float, 8> kKeystone{420, 180, 1180, 200, 1350, 1020, 250, 990};

INSTANTIATE_TEST_SUITE_P(
    Cases, PerspectiveStageTest,
    ::testing::Values(
        PerspectiveStageCase{"Standard", false, true, kKeystone, true},
        PerspectiveStageCase{"Full", true, true, kKeystone, true},
        PerspectiveStageCase{"NoDocumentKeepsTheWholeImage", false, true, kNoDocument, false},
        PerspectiveStageCase{"AnticlockwiseKeepsTheWholeImage",
                             false,
                             true,
                             {250, 990, 1350, 1020, 1180, 200, 420, 180},
                             false},
        PerspectiveStageCase{"AutoCropClearOnlyDownscales", false, false, kKeystone, false}),
    velmora::testing::ParamName());

// The deskew uses the report as it was recorded: the detector rewriting its array afterwards (as
// its next run does, clearing it first) does not reach a capture.
TEST(SavePhoto, UsesTheCopyOfTheReportNotTheDetectorsArray) {
  TemporaryDirectory directory;
  TestFrame frame = TestFrame::Random(1600, 1200, 9);
  CaptureSettings settings;
  settings.downscale = 1;
  settings.autoCrop = 1;
  std::array<float, 8> detectorBox = kWorkedBox;
  const float detectorAngle = 0.0f;
  settings.RecordRectangle(detectorBox.data(), &detectorAngle);
  EXPECT_EQ(settings.boxPoints.load(), detectorBox.data());
  detectorBox.fill(0.0f);
  settings.SavePhoto(directory.Wide("out.png"), frame.Info());
  EXPECT_EQ(ReadPicture(directory.Path() / "out.png").size(), cv::Size(350, 300));
}

TEST(RecordRectangle, KeepsTheDetectorsArrayAndTheLatestAngle) {
  CaptureSettings settings;
  const std::array<float, 8> detectorBox = kWorkedBox;
  const float first = -10.0f;
  const float second = -20.0f;
  settings.RecordRectangle(detectorBox.data(), &first);
  settings.RecordRectangle(detectorBox.data(), &second);
  EXPECT_EQ(settings.boxPoints.load(), detectorBox.data());
  EXPECT_EQ(settings.angle.load(), -20.0f);
  settings.RecordRectangle(nullptr, &first);
  settings.RecordRectangle(detectorBox.data(), nullptr);
  EXPECT_EQ(settings.angle.load(), -20.0f);
}

struct StoredAngleCase {
  const char* name;
  float reported;
  float stored;
};

class StoredAngleTest : public ::testing::TestWithParam<StoredAngleCase> {};

TEST_P(StoredAngleTest, DeskewStoresTheAdjustedAngleBack) {
  TemporaryDirectory directory;
  TestFrame frame(1600, 1200);
  CaptureSettings settings;
  settings.downscale = 1;
  settings.autoCrop = 1;
  settings.RecordRectangle(kWorkedBox.data(), &GetParam().reported);
  settings.SavePhoto(directory.Wide("out.bmp"), frame.Info());
  EXPECT_EQ(settings.angle.load(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredAngleTest,
                         ::testing::Values(StoredAngleCase{"Minus45", -45.0f, 45.0f},
                                           StoredAngleCase{"Minus44_9", -44.9f, -44.9f}),
                         velmora::testing::ParamName());

// A document on a darker desk, turned by `turn` degrees (counter-clockwise as displayed) about the
// frame's centre, with a red band along its top edge; the report is the detector's box for it.
struct TiltCase {
  const char* name;
  float turn;
  cv::Size2f reportedSize;
  float reportedAngle;
};

class TiltedDocumentTest : public ::testing::TestWithParam<TiltCase> {};

TEST_P(TiltedDocumentTest, IsSavedUprightAndWhole) {
  const TiltCase& c = GetParam();
  TestFrame frame(1600, 1200);
  cv::Mat image = frame.Image();
  image.setTo(cv::Scalar(40, 40, 40));
  const cv::Point2f centre(800, 600);
  const double radians = c.turn * CV_PI / 180.0;
  auto turned = [&](float x, float y) {
    const double dx = x - centre.x;
    const double dy = y - centre.y;
    return cv::Point(
        static_cast<int>(std::lround(centre.x + dx * std::cos(radians) + dy * std::sin(radians))),
        static_cast<int>(std::lround(centre.y - dx * std::sin(radians) + dy * std::cos(radians))));
  };
  // The document is 900 × 700 pixels with a 60-pixel band at its top.
  const std::vector<cv::Point> page{turned(350, 250), turned(1250, 250), turned(1250, 950),
                                    turned(350, 950)};
  const std::vector<cv::Point> band{turned(350, 250), turned(1250, 250), turned(1250, 310),
                                    turned(350, 310)};
  cv::fillConvexPoly(image, page, cv::Scalar(235, 235, 235), cv::LINE_AA);
  cv::fillConvexPoly(image, band, cv::Scalar(30, 30, 220), cv::LINE_AA);

  std::array<cv::Point2f, 4> box;
  cv::RotatedRect(centre, c.reportedSize, c.reportedAngle).points(box.data());
  std::array<float, 8> corners{};
  for (size_t k = 0; k < 4; ++k) {
    corners[2 * k] = box[k].x;
    corners[2 * k + 1] = box[k].y;
  }
  TemporaryDirectory directory;
  CaptureSettings settings;
  settings.downscale = 1;
  settings.autoCrop = 1;
  settings.RecordRectangle(corners.data(), &c.reportedAngle);
  settings.SavePhoto(directory.Wide("doc.png"), frame.Info());

  const cv::Mat saved = ReadPicture(directory.Path() / "doc.png");
  ASSERT_FALSE(saved.empty());
  EXPECT_NEAR(saved.cols, 450, 3);
  EXPECT_NEAR(saved.rows, 350, 3);
  // Upright: the band fills the top rows, the page the rest, and a tilt left uncorrected would
  // leave dark desk in the corners (a 7° tilt over 450 pixels is 55 pixels).
  cv::Mat desk, red, white;
  cv::inRange(saved, cv::Scalar(0, 0, 0), cv::Scalar(100, 100, 100), desk);
  cv::inRange(saved, cv::Scalar(0, 0, 150), cv::Scalar(90, 90, 255), red);
  cv::inRange(saved, cv::Scalar(200, 200, 200), cv::Scalar(255, 255, 255), white);
  EXPECT_LT(cv::countNonZero(desk), saved.total() / 100) << "desk pixels in the picture";
  const cv::Rect topRows(10, 4, saved.cols - 20, 20);
  const cv::Rect lowerRows(10, 60, saved.cols - 20, saved.rows - 70);
  EXPECT_GT(cv::countNonZero(red(topRows)), topRows.area() * 95 / 100);
  EXPECT_GT(cv::countNonZero(white(lowerRows)), lowerRows.area() * 95 / 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiltedDocumentTest,
    ::testing::Values(TiltCase{"CounterClockwise", 7.0f, {900, 700}, -7.0f},
                      // A clockwise tilt is reported at −83° on the other side; −83 is used as 7.
                      TiltCase{"ClockwiseReportedAtMinus83", -7.0f, {700, 900}, -83.0f}),
    velmora::testing::ParamName());

// A capture running while the detector reports again uses one whole report: the corners and the
// angle of either report, never a mixture (which would give a third size).
TEST(SavePhoto, ConcurrentReportsGiveOneWholeReport) {
  const std::array<float, 8> boxA = kWorkedBox;
  const float angleA = 0.0f;
  std::array<cv::Point2f, 4> points;
  cv::RotatedRect(cv::Point2f(800, 600), cv::Size2f(1000, 500), -20.0f).points(points.data());
  std::array<float, 8> boxB{};
  for (size_t k = 0; k < 4; ++k) {
    boxB[2 * k] = points[k].x;
    boxB[2 * k + 1] = points[k].y;
  }
  const float angleB = -20.0f;
  auto sizeOf = [](const std::array<float, 8>& box, float angle) {
    const DeskewGeometry geometry = *ComputeDeskewGeometry(800, 600, angle);
    const CropRegion rect = *ClipToCanvas(*CropRectOnCanvas(box, 2.0f, geometry),
                                          geometry.canvasWidth, geometry.canvasHeight);
    return cv::Size(static_cast<int>(rect.width), static_cast<int>(rect.height));
  };
  const std::set<std::pair<int, int>> whole{
      {sizeOf(boxA, angleA).width, sizeOf(boxA, angleA).height},
      {sizeOf(boxB, angleB).width, sizeOf(boxB, angleB).height}};
  ASSERT_EQ(whole.size(), 2u);
  ASSERT_FALSE(whole.contains({sizeOf(boxA, angleB).width, sizeOf(boxA, angleB).height}));

  TemporaryDirectory directory;
  TestFrame frame(1600, 1200);
  CaptureSettings settings;
  settings.downscale = 1;
  settings.autoCrop = 1;
  settings.RecordRectangle(boxA.data(), &angleA);
  std::atomic<bool> stop{false};
  std::thread detector([&] {
    // The detector's own array, rewritten for every run as the detector does.
    std::array<float, 8> array{};
    float angle = 0.0f;
    for (int run = 0; !stop.load(); ++run) {
      array = run % 2 == 0 ? boxB : boxA;
      angle = run % 2 == 0 ? angleB : angleA;
      settings.RecordRectangle(array.data(), &angle);
    }
  });
  for (int i = 0; i < 12; ++i) {
    settings.SavePhoto(directory.Wide("out.bmp"), frame.Info());
    const cv::Mat saved = ReadPicture(directory.Path() / "out.bmp");
    EXPECT_TRUE(whole.contains({saved.cols, saved.rows})) << saved.size();
  }
  stop = true;
  detector.join();
}

// Whatever the detector reports (values far outside the frame, infinities, NaN, any angle), a
// capture saves either a part of the canvas or the whole working image, and never misbehaves;
// under the sanitizers this also shows that no conversion overflows. Seeded, so it repeats.
TEST(SavePhoto, AnyReportGivesAPictureOfAtMostTheCanvas) {
  std::mt19937 generator(4242);
  const std::array<float, 10> extremes{0.0f,   -1.0f,  1e7f, -1e7f,    3e9f,
                                       -3e38f, 1e-30f, NAN,  INFINITY, -INFINITY};
  std::uniform_real_distribution<float> ordinary(-200.0f, 400.0f);
  std::uniform_int_distribution<int> pick(0, 3);
  auto value = [&] {
    return pick(generator) == 0 ? extremes[generator() % extremes.size()] : ordinary(generator);
  };
  TemporaryDirectory directory;
  for (int i = 0; i < 150; ++i) {
    const int width = 1 + static_cast<int>(generator() % 60);
    const int height = 1 + static_cast<int>(generator() % 60);
    TestFrame frame = TestFrame::Random(width, height, static_cast<uint32_t>(i));
    CaptureSettings settings;
    settings.downscale = static_cast<int32_t>(generator() % 2);
    settings.autoCrop = 1;
    std::array<float, 8> corners{};
    for (float& corner : corners) {
      corner = value();
    }
    const float angle = pick(generator) == 0 ? value() : ordinary(generator) / 4.0f;
    settings.RecordRectangle(corners.data(), &angle);
    const std::string name = "out" + std::to_string(i) + ".bmp";
    EXPECT_EQ(settings.SavePhoto(directory.Wide(name), frame.Info()), 0);
    const cv::Mat saved = ReadPicture(directory.Path() / name);
    ASSERT_FALSE(saved.empty()) << "case " << i;
    const int workingWidth = settings.downscale ? 800 : width;
    const int workingHeight = settings.downscale ? 600 : height;
    EXPECT_LE(saved.cols, workingWidth + workingHeight) << "case " << i;
    EXPECT_LE(saved.rows, workingWidth + workingHeight) << "case " << i;
  }
}

// Paths that cannot be written give 0 and leave no file, not even a temporary one.
struct UnwritableCase {
  const char* name;
  std::string relative;  // under the test's directory; absolute when it starts with '/'
};

class UnwritablePathTest : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritablePathTest, LeavesNoFile) {
  TemporaryDirectory directory;
  WriteBytes(directory.Path() / "plain-file", "x");
  std::filesystem::create_directory(directory.Path() / "occupied");
  WriteBytes(directory.Path() / "occupied" / "inside", "y");
  const std::set<std::string> before = directory.Entries();
  const std::string relative = GetParam().relative;
  const std::filesystem::path path =
      relative.starts_with('/') ? std::filesystem::path(relative) : directory.Path() / relative;
  TestFrame frame = TestFrame::Random(32, 24, 1);
  CaptureSettings settings;
  EXPECT_EQ(settings.SavePhoto(platform::Utf8ToWide(path.string()), frame.Info()), 0);
  EXPECT_EQ(directory.Entries(), before);
  EXPECT_EQ(ReadBytes(directory.Path() / "occupied" / "inside"), std::vector<uint8_t>{'y'});
  if (relative.starts_with('/')) {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritablePathTest,
    ::testing::Values(UnwritableCase{"MissingDirectory", "missing/out.jpg"},
                      // A directory no one may create files in, root included.
                      UnwritableCase{"UnderARegularFile", "plain-file/out.png"},
                      UnwritableCase{"ProcFileSystem", "/proc/velmora-out.bmp"},
                      // The rename cannot replace a directory that holds files.
                      UnwritableCase{"PathIsADirectory", "occupied"},
                      UnwritableCase{"TrailingSlash", "new/"}),
    velmora::testing::ParamName());

TEST(SavePhoto, IgnoresFramesItCannotRead) {
  TemporaryDirectory directory;
  CaptureSettings settings;
  const uint8_t pixel[4] = {};
  for (const FrameInfo frame : {FrameInfo{4, 4, 0, nullptr}, FrameInfo{0, 1, 0, pixel},
                                FrameInfo{1, -1, 0, pixel}, FrameInfo{INT32_MAX, 1, 0, pixel}}) {
    EXPECT_EQ(settings.SavePhoto(directory.Wide("out.bmp"), frame), 0);
  }
  EXPECT_TRUE(directory.Entries().empty());
}

// A save that fails leaves the file at the path as it was: here the JPEG encoder refuses a width
// beyond its limit, and a file-size limit makes the write itself fail.
TEST(SavePhoto, FailedEncodeLeavesExistingFileUntouched) {
  TemporaryDirectory directory;
  WriteBytes(directory.Path() / "old.jpg", "previous picture");
  TestFrame frame(70000, 2);
  CaptureSettings settings;
  EXPECT_EQ(settings.SavePhoto(directory.Wide("old.jpg"), frame.Info()), 0);
  EXPECT_EQ(directory.Entries(), std::set<std::string>{"old.jpg"});
  const std::string previous = "previous picture";
  EXPECT_EQ(ReadBytes(directory.Path() / "old.jpg"),
            std::vector<uint8_t>(previous.begin(), previous.end()));
}

TEST(SavePhoto, FailedWriteLeavesExistingFileUntouched) {
  TemporaryDirectory directory;
  const std::string previous = "previous picture";
  WriteBytes(directory.Path() / "old.bmp", previous);
  TestFrame frame = TestFrame::Random(200, 100, 2);  // about 60 kB as BMP
  CaptureSettings settings;

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  settings.SavePhoto(directory.Wide("old.bmp"), frame.Info());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(directory.Entries(), std::set<std::string>{"old.bmp"});
  EXPECT_EQ(ReadBytes(directory.Path() / "old.bmp"),
            std::vector<uint8_t>(previous.begin(), previous.end()));
}

// The picture goes to the file a symbolic link names, and the link stays: the save used to put a
// regular file in the link's place and leave its target as it was.
TEST(SavePhoto, WritesThroughASymlink) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.Path() / "pictures");
  WriteBytes(directory.Path() / "pictures" / "out.png", "previous picture");
  std::filesystem::create_symlink("pictures/out.png", directory.Path() / "out.png");
  TestFrame frame = TestFrame::Random(40, 30, 6);
  CaptureSettings settings;
  settings.SavePhoto(directory.Wide("out.png"), frame.Info());
  EXPECT_TRUE(std::filesystem::is_symlink(directory.Path() / "out.png"));
  EXPECT_EQ(directory.Entries(), (std::set<std::string>{"out.png", "pictures"}));
  EXPECT_TRUE(SameImage(ReadPicture(directory.Path() / "pictures" / "out.png"), frame.Image()));
}

TEST(SavePhoto, ReplacesAnExistingFileWhole) {
  TemporaryDirectory directory;
  WriteBytes(directory.Path() / "out.png", "previous picture");
  TestFrame frame = TestFrame::Random(40, 30, 4);
  CaptureSettings settings;
  settings.SavePhoto(directory.Wide("out.png"), frame.Info());
  EXPECT_EQ(directory.Entries(), std::set<std::string>{"out.png"});
  EXPECT_TRUE(SameImage(ReadPicture(directory.Path() / "out.png"), frame.Image()));
}

}  // namespace
}  // namespace velmora
