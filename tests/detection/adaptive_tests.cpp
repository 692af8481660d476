// SPDX-License-Identifier: Apache-2.0
// The adaptive page detector: the generated set of desks (the share of pages found, nothing on
// empty desks), what it never reports, the search region, its smoothing over frames, and its runs
// on CDetectRectangle's worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "desk_frames.h"
#include "detection/adaptive_detector.h"
#include "detection/detect_rectangle.h"
#include "param_name.h"
#include "reference_detection.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using detection::AdaptiveDetector;

constexpr int32_t kWidth = 1600;
constexpr int32_t kHeight = 1200;

// The region the worker searches with the default margins of 0.01.
cv::Rect DefaultRegion(int32_t width = kWidth, int32_t height = kHeight) {
  const int32_t mx = detection::Margin(0.01f, width);
  const int32_t my = detection::Margin(0.01f, height);
  return cv::Rect(mx, my, width - 2 * mx, height - 2 * my);
}

std::vector<cv::Point2f> Points(const float corners[8]) {
  std::vector<cv::Point2f> points;
  for (int32_t i = 0; i < 4; ++i) {
    points.emplace_back(corners[2 * i], corners[2 * i + 1]);
  }
  return points;
}

bool AllZero(const float* corners) {
  return std::all_of(corners, corners + 8, [](float v) { return v == 0.0f; });
}

// What every reported quadrilateral must be: strictly convex and clockwise on the screen (each
// turn positive with y down), starting at the corner nearest the frame's top-left, inside the
// region searched. Empty when it is; otherwise what is wrong.
std::string QuadFault(const float corners[8], cv::Rect region) {
  const std::vector<cv::Point2f> q = Points(corners);
  for (int32_t i = 0; i < 4; ++i) {
    const cv::Point2f a = q[i];
    const cv::Point2f b = q[(i + 1) % 4];
    const cv::Point2f c = q[(i + 2) % 4];
    if ((b - a).cross(c - b) <= 0.0f) {
      return "not convex and clockwise at corner " + std::to_string((i + 1) % 4);
    }
    if (q[i].dot(q[i]) < q[0].dot(q[0])) {
      return "corner " + std::to_string(i) + " is nearer the top-left than corner 0";
    }
    if (q[i].x < region.x - 1.0f || q[i].y < region.y - 1.0f || q[i].x > region.x + region.width ||
        q[i].y > region.y + region.height) {
      return "corner " + std::to_string(i) + " outside the region";
    }
  }
  return "";
}

// The whole set, desk by desk: a page is found when the reported quadrilateral overlaps the
// page's visible part with an intersection over union above 0.9, and nine pages in ten of each
// desk must be (so at least nine in ten of the whole set). Catches a detector that finds the page
// only on some desks, or reports the desk, the frame or its margins as one.
struct DeskKindCase {
  const char* name;
  testing::Desk desk;
};

class AdaptiveDeskSet : public ::testing::TestWithParam<DeskKindCase> {};

TEST_P(AdaptiveDeskSet, FindsNineInTenPagesAndNothingOnEmptyDesks) {
  const cv::Rect region = DefaultRegion();
  int32_t pages = 0;
  int32_t found = 0;
  std::ostringstream misses;
  for (const testing::DeskCase& deskCase : testing::DeskCases()) {
    if (deskCase.scene.desk != GetParam().desk) {
      continue;
    }
    const cv::Mat frame = testing::MakeDeskFrame(deskCase);
    ASSERT_EQ(frame.size(), cv::Size(kWidth, kHeight));
    AdaptiveDetector detector;
    float corners[8];
    const bool reported = detector.Detect(frame, region, corners);
    if (!deskCase.scene.page) {
      EXPECT_FALSE(reported) << deskCase.name << ": a page on an empty desk";
      EXPECT_TRUE(AllZero(corners)) << deskCase.name;
      continue;
    }
    ++pages;
    const double iou =
        reported ? testing::VisibleIoU(corners, testing::PageCorners(deskCase.scene), region) : 0.0;
    if (reported) {
      EXPECT_EQ(QuadFault(corners, region), "") << deskCase.name;
    } else {
      EXPECT_TRUE(AllZero(corners)) << deskCase.name;
    }
    if (iou > 0.9) {
      ++found;
    } else {
      misses << "  " << deskCase.name << ": IoU " << iou << (reported ? "" : " (no document)")
             << "\n";
    }
  }
  ASSERT_GT(pages, 0);
  EXPECT_GE(found * 10, pages * 9) << found << " of " << pages << " pages found; missed:\n"
                                   << misses.str();
  if (found < pages) {
    std::printf("adaptive detector missed %d of %d pages:\n%s", pages - found, pages,
                misses.str().c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Desks, AdaptiveDeskSet,
                         ::testing::Values(DeskKindCase{"Dark", testing::Desk::kDark},
                                           DeskKindCase{"Wood", testing::Desk::kWood},
                                           DeskKindCase{"White", testing::Desk::kWhite},
                                           DeskKindCase{"Pattern", testing::Desk::kPattern}),
                         testing::ParamName());

// The measure itself: a quadrilateral that runs along the region's border (a page partly
// outside) must overlap its clipped truth fully, where OpenCV's convex intersection can lose a
// shared edge and give 0.
TEST(DeskFrameMeasure, VisibleIoUClipsToTheRegion) {
  const cv::Rect region(0, 0, 100, 100);
  const std::array<cv::Point2f, 4> square = {cv::Point2f(-50.0f, 20.0f), cv::Point2f(50.0f, 20.0f),
                                             cv::Point2f(50.0f, 80.0f), cv::Point2f(-50.0f, 80.0f)};
  const float visiblePart[8] = {0, 20, 50, 20, 50, 80, 0, 80};
  EXPECT_NEAR(testing::VisibleIoU(visiblePart, square, region), 1.0, 1e-9);
  const float leftHalf[8] = {0, 20, 25, 20, 25, 80, 0, 80};
  EXPECT_NEAR(testing::VisibleIoU(leftHalf, square, region), 0.5, 1e-9);
  const float elsewhere[8] = {60, 20, 90, 20, 90, 80, 60, 80};
  EXPECT_EQ(testing::VisibleIoU(elsewhere, square, region), 0.0);
}

struct NoPageCase {
  const char* name;
  cv::Mat (*make)();
};

cv::Mat Uniform(double value) {
  return cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar::all(value));
}

// A bright rectangle on a dark frame.
cv::Mat BrightRect(cv::Rect rect) {
  cv::Mat frame = Uniform(35);
  frame(rect).setTo(cv::Scalar::all(235));
  return frame;
}

const NoPageCase kNoPageCases[] = {
    {"uniform_bright", [] { return Uniform(240); }},
    {"uniform_dark", [] { return Uniform(30); }},
    // The classic scan's fault on a bright desk: everything inside the margins is "page".
    {"bright_scan_region", [] { return BrightRect(DefaultRegion()); }},
    {"bright_frame_less_a_rim", [] { return BrightRect(cv::Rect(4, 4, kWidth - 8, kHeight - 8)); }},
    // Three borders: a lit half of the desk, not a page.
    {"bright_left_half", [] { return BrightRect(cv::Rect(0, 0, kWidth / 2, kHeight)); }},
    {"small_card", [] { return BrightRect(cv::Rect(700, 500, 140, 140)); }},
    {"random_bytes", [] { return testing::MakeNoiseFrame(kWidth, kHeight, 25); }},
    {"empty_image", [] { return cv::Mat(); }},
    {"grey_image", [] { return cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(200)); }},
    {"tiny_frame", [] { return cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(200)); }},
};

class AdaptiveNoPageTest : public ::testing::TestWithParam<NoPageCase> {};

TEST_P(AdaptiveNoPageTest, ReportsEightZeros) {
  const cv::Mat frame = GetParam().make();
  AdaptiveDetector detector;
  float corners[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(detector.Detect(frame, corners));
  EXPECT_TRUE(AllZero(corners));
  float inRegion[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(detector.Detect(frame, DefaultRegion(), inRegion));
  EXPECT_TRUE(AllZero(inRegion));
}

INSTANTIATE_TEST_SUITE_P(Cases, AdaptiveNoPageTest, ::testing::ValuesIn(kNoPageCases),
                         testing::ParamName());

testing::DeskScene WoodPage(cv::Point2f centre) {
  testing::DeskScene scene;
  scene.desk = testing::Desk::kWood;
  scene.pixelsPerMm = 2.7f;
  scene.centre = centre;
  scene.degrees = 12.0f;
  scene.seed = 77;
  return scene;
}

// A region that cuts through the page: the outline stays inside it and covers the page's part
// there, with the region's border as its side.
TEST(AdaptiveDetector, SearchesOnlyItsRegion) {
  const testing::DeskScene scene = WoodPage({600.0f, 600.0f});
  const cv::Mat frame = testing::RenderDesk(scene);
  const cv::Rect region(480, 100, 1000, 1000);
  AdaptiveDetector detector;
  float corners[8];
  ASSERT_TRUE(detector.Detect(frame, region, corners));
  EXPECT_EQ(QuadFault(corners, region), "");
  EXPECT_GT(testing::VisibleIoU(corners, testing::PageCorners(scene), region), 0.9);

  // A region beside the page holds none.
  EXPECT_FALSE(detector.Detect(frame, cv::Rect(1150, 0, 450, 1200), corners));
}

// A page that stayed (moved a few pixels) is averaged with the last report; one that moved far,
// and any frame after Reset, is reported as found.
TEST(AdaptiveDetector, SmoothsAStillPageAndResetForgetsIt) {
  const cv::Mat first = testing::RenderDesk(WoodPage({800.0f, 600.0f}));
  const cv::Mat nudged = testing::RenderDesk(WoodPage({804.0f, 603.0f}));
  const cv::Mat moved = testing::RenderDesk(WoodPage({650.0f, 560.0f}));
  auto fresh = [](const cv::Mat& frame, float corners[8]) {
    AdaptiveDetector detector;
    return detector.Detect(frame, DefaultRegion(), corners);
  };
  float a[8];
  float b[8];
  float c[8];
  ASSERT_TRUE(fresh(first, a));
  ASSERT_TRUE(fresh(nudged, b));
  ASSERT_TRUE(fresh(moved, c));

  AdaptiveDetector detector;
  float out[8];
  ASSERT_TRUE(detector.Detect(first, DefaultRegion(), out));
  EXPECT_EQ(std::memcmp(out, a, sizeof out), 0);
  ASSERT_TRUE(detector.Detect(nudged, DefaultRegion(), out));
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(out[i], 0.5f * (a[i] + b[i]), 1e-3f) << i;
  }
  detector.Reset();
  ASSERT_TRUE(detector.Detect(nudged, DefaultRegion(), out));
  EXPECT_EQ(std::memcmp(out, b, sizeof out), 0);
  ASSERT_TRUE(detector.Detect(moved, DefaultRegion(), out));
  EXPECT_EQ(std::memcmp(out, c, sizeof out), 0);
  // A frame with no page ends the series: the next page is not averaged with the one before.
  EXPECT_FALSE(detector.Detect(Uniform(30), DefaultRegion(), out));
  ASSERT_TRUE(detector.Detect(first, DefaultRegion(), out));
  EXPECT_EQ(std::memcmp(out, a, sizeof out), 0);
}

// Records the rectangle events, as the dialog takes them, on the worker's thread.
class Reports final : public IEventListener {
 public:
  struct Report {
    float corners[8];
    float angle;
  };
  int32_t OnEvent(uint32_t code, const void* payload, const void* extra) override {
    if (code != EVT_RECT_DETECTED) {
      return 0;
    }
    Report report;
    std::memcpy(report.corners, payload, sizeof report.corners);
    report.angle = *static_cast<const float*>(extra);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.push_back(report);
    m_changed.notify_all();
    return 0;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] { return m_reports.size() >= count; });
  }
  Report At(size_t i) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports.at(i);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Report> m_reports;
};

// Under adaptive the worker reports the adaptive detector's outline within the margins, with the
// angle of its minimum-area box; with no page, eight zeros and the angle kept. Switching back to
// classic gives the classic fit again.
TEST(AdaptiveOnTheWorker, ReportsTheOutlineThroughTheSameEvent) {
  const cv::Mat page = testing::RenderDesk(WoodPage({800.0f, 600.0f}));
  float expected[8];
  {
    AdaptiveDetector direct;
    ASSERT_TRUE(direct.Detect(page, DefaultRegion(), expected));
  }
  std::vector<cv::Point2f> quad = Points(expected);
  const float expectedAngle = detection::NormaliseBox(cv::minAreaRect(quad)).angle;
  const std::vector<uint8_t> pageBytes = testing::ToFrameBytes(page);
  const std::vector<uint8_t> emptyBytes = testing::ToFrameBytes(Uniform(30));
  const auto length = static_cast<int32_t>(pageBytes.size());

  Reports reports;  // outlives the detector, whose destructor waits for its worker
  CDetectRectangle detector;
  detector.m_threshold = 80;
  detector.AddListener(&reports);
  detector.SetMethod(detection::Method::kAdaptive);
  detector.m_enabled = 1;

  detector.ReceiveFrame(pageBytes.data(), kWidth, kHeight, length);
  ASSERT_TRUE(reports.WaitFor(1));
  ASSERT_TRUE(detector.WaitUntilIdle(10s));
  Reports::Report report = reports.At(0);
  EXPECT_EQ(std::memcmp(report.corners, expected, sizeof expected), 0);
  EXPECT_EQ(report.angle, expectedAngle);
  DetectionReport last = detector.LastReport();
  EXPECT_TRUE(last.found);
  EXPECT_EQ(std::memcmp(last.corners, expected, sizeof expected), 0);

  detector.ReceiveFrame(emptyBytes.data(), kWidth, kHeight, length);
  ASSERT_TRUE(reports.WaitFor(2));
  ASSERT_TRUE(detector.WaitUntilIdle(10s));
  report = reports.At(1);
  EXPECT_TRUE(AllZero(report.corners));
  EXPECT_EQ(report.angle, expectedAngle);
  EXPECT_FALSE(detector.LastReport().found);

  // Classic again: the same fit as the straightforward reference.
  detector.SetMethod(detection::Method::kClassic);
  detector.ReceiveFrame(pageBytes.data(), kWidth, kHeight, length);
  ASSERT_TRUE(reports.WaitFor(3));
  ASSERT_TRUE(detector.WaitUntilIdle(10s));
  const testing::ReferenceResult classic =
      testing::ReferenceDetect(page, detection::ScanSettings{80, 0.01f, 0.01f}, expectedAngle);
  report = reports.At(2);
  EXPECT_EQ(std::memcmp(report.corners, classic.corners, sizeof classic.corners), 0);
  EXPECT_EQ(report.angle, classic.angle);
}

// The worker smooths a still page over the runs of one series, and starts afresh when a new worker
// starts (after StopWorker) and when the method changes: a stale outline must not pull the first
// report of a new series towards where the page once was.
TEST(AdaptiveOnTheWorker, SmoothsWithinASeriesAndStartsAfreshAfterAStopOrAMethodChange) {
  const cv::Mat first = testing::RenderDesk(WoodPage({800.0f, 600.0f}));
  const cv::Mat nudged = testing::RenderDesk(WoodPage({804.0f, 603.0f}));
  float a[8];
  float b[8];
  {
    AdaptiveDetector direct;
    ASSERT_TRUE(direct.Detect(first, DefaultRegion(), a));
    direct.Reset();
    ASSERT_TRUE(direct.Detect(nudged, DefaultRegion(), b));
  }
  const std::vector<uint8_t> firstBytes = testing::ToFrameBytes(first);
  const std::vector<uint8_t> nudgedBytes = testing::ToFrameBytes(nudged);
  const auto length = static_cast<int32_t>(firstBytes.size());

  Reports reports;
  CDetectRectangle detector;
  detector.AddListener(&reports);
  detector.SetMethod(detection::Method::kAdaptive);
  detector.m_enabled = 1;
  size_t count = 0;
  auto run = [&](const std::vector<uint8_t>& bytes) {
    detector.ReceiveFrame(bytes.data(), kWidth, kHeight, length);
    EXPECT_TRUE(reports.WaitFor(++count));
    EXPECT_TRUE(detector.WaitUntilIdle(10s));
    return reports.At(count - 1);
  };

  run(firstBytes);
  Reports::Report report = run(nudgedBytes);
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(report.corners[i], 0.5f * (a[i] + b[i]), 1e-3f) << i;
  }

  run(firstBytes);
  detector.StopWorker();
  report = run(nudgedBytes);
  EXPECT_EQ(std::memcmp(report.corners, b, sizeof b), 0) << "smoothed across a new worker";

  run(firstBytes);
  detector.SetMethod(detection::Method::kClassic);
  run(firstBytes);
  detector.SetMethod(detection::Method::kAdaptive);
  report = run(nudgedBytes);
  EXPECT_EQ(std::memcmp(report.corners, b, sizeof b), 0) << "smoothed across a method change";
}

}  // namespace
}  // namespace velmora
