// SPDX-License-Identifier: Apache-2.0
// The border scan and the fit, without threads: the sampled grey value, the margins, the acceptance
// rules, and the sparse scan against the whole-frame reference on seeded random frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "detection/detect_rectangle.h"
#include "param_name.h"
#include "reference_detection.h"

namespace velmora {
namespace {

using detection::ScanSettings;
using testing::MakeDocumentFrame;
using testing::MakeNoiseFrame;

std::vector<cv::Point2f> ScanAll(const cv::Mat& frame, const ScanSettings& settings) {
  std::vector<cv::Point2f> points;
  for (int32_t side = 0; side < 4; ++side) {
    detection::ScanSide(frame, side, settings, points);
  }
  return points;
}

cv::Mat Uniform(int32_t width, int32_t height, uint8_t value) {
  return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(value));
}

// Catches any difference from OpenCV's conversion on every one of the 2^24 colours: swapped red and
// blue weights, or the 14-bit weights of the other conversions, differ on tens of thousands.
TEST(GreyValue, EqualsOpenCvRgbToGreyForEveryColour) {
  // Colour y * 4096 + x at (x, y), red first: every row is the first one's green and blue plus
  // its own red and the high half of its green, which OpenCV adds (without a pixel loop of the
  // test's, which the race detector would instrument).
  cv::Mat first(1, 4096, CV_8UC3);
  for (int32_t x = 0; x < first.cols; ++x) {
    first.at<cv::Vec3b>(0, x) =
        cv::Vec3b(0, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x & 0xff));
  }
  cv::Mat all(4096, 4096, CV_8UC3);
  for (int32_t y = 0; y < all.rows; ++y) {
    cv::Mat row = all.row(y);
    cv::add(first, cv::Scalar(y >> 4, (y & 15) << 4, 0), row);
  }
  cv::Mat grey;
  cv::cvtColor(all, grey, cv::COLOR_RGB2GRAY);
  int64_t mismatches = 0;
  for (int32_t y = 0; y < all.rows; ++y) {
    const uint8_t* row = all.ptr<uint8_t>(y);
    const uint8_t* expected = grey.ptr<uint8_t>(y);
    for (int32_t x = 0; x < all.cols; ++x) {
      mismatches += detection::GreyAt(row + 3 * x) != expected[x] ? 1 : 0;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct MarginCase {
  const char* name;
  float fraction;
  int32_t size;
  int32_t margin;
};

// 0.01f lies just below one hundredth: a single-precision product would give 17 and 13.
const MarginCase kMarginCases[] = {
    {"Width1600", 0.01f, 1600, 16},
    {"Height1200", 0.01f, 1200, 12},
    {"Zero", 0.0f, 1600, 1},
    {"Negative", -0.25f, 1600, 1},
    {"NegativeInfinity", -std::numeric_limits<float>::infinity(), 1600, 1},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), 1600, 1},
    {"Half", 0.5f, 100, 51},
    {"Huge", 1e30f, 1600, 1601},
    {"Infinity", std::numeric_limits<float>::infinity(), 1600, 1601},
    {"WholeOfTheLargestSide", 1.0f, INT32_MAX, INT32_MAX},
};

class MarginTest : public ::testing::TestWithParam<MarginCase> {};

TEST_P(MarginTest, FormsTheProductInDoublePrecision) {
  EXPECT_EQ(detection::Margin(GetParam().fraction, GetParam().size), GetParam().margin);
}

INSTANTIATE_TEST_SUITE_P(Cases, MarginTest, ::testing::ValuesIn(kMarginCases),
                         velmora::testing::ParamName());

TEST(LineStep, IsTheSmallerSideOver128PlusOne) {
  EXPECT_EQ(detection::LineStep(1600, 1200), 10);
  EXPECT_EQ(detection::LineStep(800, 600), 5);
  EXPECT_EQ(detection::LineStep(127, 5000), 1);
}

bool SamePointSet(std::vector<cv::Point2f> a, std::vector<cv::Point2f> b) {
  auto less = [](const cv::Point2f& p, const cv::Point2f& q) {
    return p.x != q.x ? p.x < q.x : p.y < q.y;
  };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  return a == b;
}

TEST(Scan, UniformBrightFrameGivesTheMarginRectangle) {
  const cv::Mat frame = Uniform(1600, 1200, 200);
  const std::vector<cv::Point2f> points = ScanAll(frame, {80, 0.01f, 0.01f});
  EXPECT_EQ(points.size(), 157u + 118u + 157u + 118u);
  float corners[8];
  float angle = 5.0f;
  ASSERT_TRUE(detection::FitRectangle(points, corners, angle));
  std::vector<cv::Point2f> found;
  for (int32_t i = 0; i < 4; ++i) {
    found.emplace_back(std::round(corners[2 * i]), std::round(corners[2 * i + 1]));
    EXPECT_NEAR(corners[2 * i], found.back().x, 1e-3);
    EXPECT_NEAR(corners[2 * i + 1], found.back().y, 1e-3);
  }
  EXPECT_TRUE(SamePointSet(found, {{16, 12}, {1584, 12}, {1584, 1188}, {16, 1188}}));
  EXPECT_GE(angle, -90.0f);
  EXPECT_LT(angle, 0.0f);
}

struct SideCase {
  const char* name;
  int32_t side;
  cv::Rect bright;  // the bright part of an otherwise dark 1600 x 1200 frame
  int32_t points;   // points the side yields (one per line that meets the bright part)
  float edge;       // their coordinate across the edge (y for sides 0 and 2, x for 1 and 3)
};

// 1600 x 1200, margins 16 and 12: the acceptance borders lie 18 pixels inside the far border.
const SideCase kSideCases[] = {
    // Side 0 walks down from row 12; a run completing at t = 1180 is kept, at 1182 it is not.
    {"TopRunEndingAbove1182", 0, {0, 1162, 1600, 38}, 157, 1162.0f},
    {"TopRunEndingAt1182", 0, {0, 1164, 1600, 36}, 0, 0.0f},
    // Side 2 walks up from row 1188; a run completing at t = 20 is kept, at 18 it is not.
    {"BottomRunEndingAt20", 2, {0, 0, 1600, 39}, 157, 38.0f},
    {"BottomRunEndingAt18", 2, {0, 0, 1600, 37}, 0, 0.0f},
    // Side 1 walks right from column 16; runs completing at 1580 are kept, at 1582 not.
    {"LeftRunEndingAt1580", 1, {1562, 0, 38, 1200}, 118, 1562.0f},
    {"LeftRunEndingAt1582", 1, {1564, 0, 36, 1200}, 0, 0.0f},
    // Side 3 walks left from column 1584; runs completing at 20 are kept, at 18 not.
    {"RightRunEndingAt20", 3, {0, 0, 39, 1200}, 118, 38.0f},
    {"RightRunEndingAt18", 3, {0, 0, 37, 1200}, 0, 0.0f},
    // A document in the middle: the point is the run's first sample, nearest the border.
    {"TopOfDocument", 0, {200, 301, 1200, 600}, 120, 302.0f},
    {"BottomOfDocument", 2, {200, 301, 1200, 600}, 120, 900.0f},
    {"LeftOfDocument", 1, {201, 300, 1200, 600}, 60, 202.0f},
    {"RightOfDocument", 3, {200, 300, 1201, 600}, 60, 1400.0f},
};

class SideTest : public ::testing::TestWithParam<SideCase> {};

TEST_P(SideTest, KeepsOnlyRunsInsideTheAcceptanceBorders) {
  const SideCase& c = GetParam();
  cv::Mat frame = Uniform(1600, 1200, 20);
  frame(c.bright).setTo(cv::Scalar::all(220));
  std::vector<cv::Point2f> points;
  EXPECT_EQ(detection::ScanSide(frame, c.side, {80, 0.01f, 0.01f}, points), c.points);
  ASSERT_EQ(points.size(), static_cast<size_t>(c.points));
  for (const cv::Point2f& p : points) {
    EXPECT_EQ(c.side % 2 == 0 ? p.y : p.x, c.edge) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SideTest, ::testing::ValuesIn(kSideCases),
                         velmora::testing::ParamName());

// Nine bright samples, a dark one, then ten: the run restarts, and the point is at the first of
// the ten. 400 x 300 gives margins 4 and 3, so side 1 samples columns 4, 6, 8, ...
TEST(Scan, BrokenRunRestartsAtTheNextBrightSample) {
  cv::Mat frame = Uniform(400, 300, 200);
  frame.colRange(0, 4).setTo(cv::Scalar::all(0));
  frame.col(22).setTo(cv::Scalar::all(0));  // the tenth sample
  std::vector<cv::Point2f> points;
  detection::ScanSide(frame, 1, {80, 0.01f, 0.01f}, points);
  ASSERT_FALSE(points.empty());
  for (const cv::Point2f& p : points) {
    EXPECT_EQ(p.x, 24.0f);
  }
}

struct ThresholdCase {
  const char* name;
  uint8_t grey;
  int32_t threshold;
  bool bright;
};

const ThresholdCase kThresholdCases[] = {
    {"EqualIsDark", 80, 80, false},
    {"OneAboveIsBright", 81, 80, true},
    {"ZeroWithNegativeThreshold", 0, -1, true},
    {"WhiteWith255", 255, 255, false},
};

class ThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, OnlyValuesAboveTheThresholdAreBright) {
  const ThresholdCase& c = GetParam();
  const cv::Mat frame = Uniform(320, 240, c.grey);
  EXPECT_EQ(ScanAll(frame, {c.threshold, 0.01f, 0.01f}).empty(), !c.bright);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThresholdTest, ::testing::ValuesIn(kThresholdCases),
                         velmora::testing::ParamName());

struct FrameSizeCase {
  const char* name;
  int32_t width;
  int32_t height;
  float xOff;
  float yOff;
  bool points;
};

// Uniformly bright frames. Every sample must lie inside the frame (the address sanitizer build
// checks the reads), whatever the fractions.
const FrameSizeCase kFrameSizeCases[] = {
    {"OnePixel", 1, 1, 0.01f, 0.01f, false},
    {"TwoByTwo", 2, 2, 0.01f, 0.01f, false},
    {"WidthTwiceTheMargin", 32, 1200, 0.5f, 0.01f, false},
    {"HeightTwiceTheMargin", 1600, 24, 0.01f, 0.5f, false},
    {"HugeFractions", 640, 480, 1e30f, 1e30f, false},
    {"InfiniteFractions", 640, 480, std::numeric_limits<float>::infinity(), 1e10f, false},
    {"NegativeFractions", 64, 48, -3.0f, -0.5f, true},
    {"NaNFractions", 64, 48, std::numeric_limits<float>::quiet_NaN(),
     std::numeric_limits<float>::quiet_NaN(), true},
    {"JustLargeEnough", 64, 48, 0.01f, 0.01f, true},
};

class FrameSizeTest : public ::testing::TestWithParam<FrameSizeCase> {};

TEST_P(FrameSizeTest, SamplesStayInsideTheFrame) {
  const FrameSizeCase& c = GetParam();
  // A tight buffer of its own, so that a read past either end reaches the sanitizer's red zone.
  std::vector<uint8_t> bytes(static_cast<size_t>(c.width) * c.height * 3, 200);
  const cv::Mat frame(c.height, c.width, CV_8UC3, bytes.data());
  const std::vector<cv::Point2f> points = ScanAll(frame, {80, c.xOff, c.yOff});
  EXPECT_EQ(!points.empty(), c.points);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameSizeTest, ::testing::ValuesIn(kFrameSizeCases),
                         velmora::testing::ParamName());

TEST(Fit, NeedsMoreThanTenPoints) {
  std::vector<cv::Point2f> points;
  for (int32_t i = 0; i < 11; ++i) {
    points.emplace_back(static_cast<float>(100 + 37 * (i % 4)), static_cast<float>(50 + 23 * i));
  }
  float corners[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float angle = -12.5f;
  const std::vector<cv::Point2f> ten(points.begin(), points.begin() + 10);
  EXPECT_FALSE(detection::FitRectangle(ten, corners, angle));
  EXPECT_TRUE(std::all_of(corners, corners + 8, [](float v) { return v == 0.0f; }));
  EXPECT_EQ(angle, -12.5f);
  EXPECT_TRUE(detection::FitRectangle(points, corners, angle));
  EXPECT_FALSE(std::all_of(corners, corners + 8, [](float v) { return v == 0.0f; }));
}

struct NormaliseCase {
  const char* name;
  float angle;
  float normalised;
  bool swapped;
};

const NormaliseCase kNormaliseCases[] = {
    {"Ninety", 90.0f, -90.0f, false},
    {"Thirty", 30.0f, -60.0f, true},
    {"Zero", 0.0f, -90.0f, true},
    {"MinusThirty", -30.0f, -30.0f, false},
    {"MinusNinety", -90.0f, -90.0f, false},
    {"MinusHundred", -100.0f, -10.0f, true},
    {"TenTurnsAndThirty", 3630.0f, -60.0f, true},
};

class NormaliseTest : public ::testing::TestWithParam<NormaliseCase> {};

// The box stays the same rectangle: its corner set does not change.
TEST_P(NormaliseTest, BringsTheAngleIntoRangeAndKeepsTheBox) {
  const NormaliseCase& c = GetParam();
  const cv::RotatedRect box({300.0f, 200.0f}, {120.0f, 60.0f}, c.angle);
  const cv::RotatedRect normalised = detection::NormaliseBox(box);
  EXPECT_EQ(normalised.angle, c.normalised);
  EXPECT_EQ(normalised.size.width, c.swapped ? 60.0f : 120.0f);
  cv::Point2f before[4];
  cv::Point2f after[4];
  box.points(before);
  normalised.points(after);
  for (const cv::Point2f& p : before) {
    EXPECT_TRUE(std::any_of(after, after + 4, [&](const cv::Point2f& q) {
      return std::abs(p.x - q.x) < 1e-3f && std::abs(p.y - q.y) < 1e-3f;
    })) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NormaliseTest, ::testing::ValuesIn(kNormaliseCases),
                         velmora::testing::ParamName());

// Stepping by 90 alone never ends for an angle whose precision is coarser than 90.
TEST(NormaliseBox, AnglesFarOutOfRangeEndInRange) {
  for (const float angle : {1e30f, -1e30f, 3e9f, std::numeric_limits<float>::max()}) {
    const float normalised = detection::NormaliseBox({{0.0f, 0.0f}, {4.0f, 2.0f}, angle}).angle;
    EXPECT_GE(normalised, -90.0f) << angle;
    EXPECT_LT(normalised, 0.0f) << angle;
  }
}

// The sparse scan against the four-conversion reference on seeded random frames and settings.
// Points (in order), corners and angle must be bit-identical. Each case holds the recipe of its
// frame, which is built when the case runs.
struct RandomCase {
  enum class Kind { kUniform, kDocument, kNoise };
  std::string name;
  Kind kind = Kind::kDocument;
  testing::DocumentScene scene;  // size and seed for every kind; desk is the uniform value
  ScanSettings settings;

  cv::Mat Frame() const {
    switch (kind) {
      case Kind::kUniform:
        return Uniform(scene.width, scene.height, scene.desk);
      case Kind::kNoise:
        return MakeNoiseFrame(scene.width, scene.height, scene.seed);
      case Kind::kDocument:
        break;
    }
    return MakeDocumentFrame(scene);
  }
};

std::vector<RandomCase> MakeRandomCases() {
  using Kind = RandomCase::Kind;
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int32_t> threshold(0, 255);
  std::uniform_real_distribution<float> fraction(0.0f, 0.12f);
  std::uniform_real_distribution<float> tilt(-60.0f, 60.0f);
  auto settings = [&] {
    return ScanSettings{threshold(random), fraction(random), fraction(random)};
  };
  auto below = [&](uint32_t n) { return static_cast<int32_t>(random() % n); };
  std::vector<RandomCase> cases;
  for (int32_t i = 0; i < 6; ++i) {
    RandomCase c{"Uniform" + std::to_string(i), Kind::kUniform, {}, settings()};
    c.scene.width = 1 + below(700);
    c.scene.height = 1 + below(500);
    c.scene.desk = static_cast<uint8_t>(below(256));
    cases.push_back(c);
  }
  {
    RandomCase c{"Dark", Kind::kUniform, {}, ScanSettings{80, 0.01f, 0.01f}};
    c.scene.desk = 10;
    cases.push_back(c);
  }
  for (int32_t i = 0; i < 12; ++i) {
    RandomCase c{"Document" + std::to_string(i), Kind::kDocument, {}, settings()};
    if (i % 2 == 0) {
      c.settings = {80, 0.01f, 0.01f};
    }
    c.scene.degrees = tilt(random);
    c.scene.noise = i % 3 == 0 ? 0 : below(60);
    c.scene.seed = static_cast<uint32_t>(random());
    c.scene.centre = {700.0f + static_cast<float>(below(200)),
                      500.0f + static_cast<float>(below(200))};
    c.scene.size = {400.0f + static_cast<float>(below(900)),
                    300.0f + static_cast<float>(below(700))};
    cases.push_back(c);
  }
  for (int32_t i = 0; i < 6; ++i) {
    RandomCase c{"Noise" + std::to_string(i), Kind::kNoise, {}, settings()};
    c.scene.width = 1 + below(900);
    c.scene.height = 1 + below(900);
    c.scene.seed = static_cast<uint32_t>(random());
    cases.push_back(c);
  }
  for (int32_t i = 0; i < 8; ++i) {
    // Odd sizes, tiny frames and rows whose byte length is not a multiple of four.
    RandomCase c{"OddSize" + std::to_string(i), Kind::kDocument, {}, settings()};
    c.scene.width = 3 + below(397);
    c.scene.height = 3 + below(297);
    c.scene.centre = {c.scene.width / 2.0f, c.scene.height / 2.0f};
    c.scene.size = {c.scene.width * 0.7f, c.scene.height * 0.6f};
    c.scene.degrees = tilt(random);
    c.scene.noise = 20;
    c.scene.seed = static_cast<uint32_t>(random());
    cases.push_back(c);
  }
  // Fractions outside [0, 1]: negative, NaN and huge.
  cases.push_back({"NegativeFractions", Kind::kDocument, {}, ScanSettings{80, -0.2f, -1e20f}});
  cases.push_back({"NaNFraction",
                   Kind::kDocument,
                   {},
                   ScanSettings{80, std::numeric_limits<float>::quiet_NaN(), 0.02f}});
  cases.push_back({"HugeFraction", Kind::kDocument, {}, ScanSettings{80, 0.02f, 3e9f}});
  return cases;
}

class ReferenceTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(ReferenceTest, SparseScanMatchesTheFullConversion) {
  const RandomCase& c = GetParam();
  const cv::Mat frame = c.Frame();
  const testing::ReferenceResult expected = testing::ReferenceDetect(frame, c.settings, -7.0f);
  const std::vector<cv::Point2f> points = ScanAll(frame, c.settings);
  ASSERT_EQ(points, expected.points);
  float corners[8];
  float angle = -7.0f;
  EXPECT_EQ(detection::FitRectangle(points, corners, angle), expected.fitted);
  EXPECT_EQ(std::memcmp(corners, expected.corners, sizeof corners), 0);
  EXPECT_EQ(std::memcmp(&angle, &expected.angle, sizeof angle), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeded, ReferenceTest, ::testing::ValuesIn(MakeRandomCases()),
                         velmora::testing::ParamName());

}  // namespace
}  // namespace velmora
