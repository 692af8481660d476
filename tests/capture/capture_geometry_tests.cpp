// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "capture/capture_geometry.h"
#include "param_name.h"

namespace velmora {
namespace {

// Checks the arithmetic that turns a skewed frame upright and cuts a region out of it: the angle
// used, the canvas size and offsets, the mapping of corners and the clipping of the crop. Inputs
// that are easy to list sit in tables of named cases, each run by one parameterised test. The
// other tests first get a DeskewGeometry from ComputeDeskewGeometry and pass it to DeskewMatrix,
// MapCornerToCanvas or CropRectOnCanvas, which must agree on where a point lands. Expected values
// pin how fractions are dropped or rounded, so a change of rounding shows up as a failure.
struct AngleCase {
  const char* name;
  float reported;
  float used;
};

class AdjustDeskewAngleTest : public ::testing::TestWithParam<AngleCase> {};

// The limit itself is turned: -45 gives 45, while -44.9 stays. Exact comparison works because the
// sums are whole numbers, such as -83 + 90 = 7, and the other angles come back unchanged.
TEST_P(AdjustDeskewAngleTest, AddsNinetyAtOrBelowMinus45) {
  EXPECT_EQ(AdjustDeskewAngle(GetParam().reported), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdjustDeskewAngleTest,
                         ::testing::Values(AngleCase{"Minus45BecomesPlus45", -45.0f, 45.0f},
                                           AngleCase{"Minus44_9Kept", -44.9f, -44.9f},
                                           AngleCase{"Minus90BecomesZero", -90.0f, 0.0f},
                                           AngleCase{"Minus83BecomesPlus7", -83.0f, 7.0f},
                                           AngleCase{"Minus30Kept", -30.0f, -30.0f},
                                           AngleCase{"ZeroKept", 0.0f, 0.0f}),
                         velmora::testing::ParamName());

struct GeometryCase {
  const char* name;
  int32_t width;
  int32_t height;
  float angle;
  DeskewGeometry expected;  // cos and sin are not compared
};

class DeskewGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(DeskewGeometryTest, CanvasCentreAndOffsets) {
  const GeometryCase& c = GetParam();
  const std::optional<DeskewGeometry> geometry = ComputeDeskewGeometry(c.width, c.height, c.angle);
  // Fatal on purpose: the lines below dereference the optional.
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->canvasWidth, c.expected.canvasWidth);
  EXPECT_EQ(geometry->canvasHeight, c.expected.canvasHeight);
  EXPECT_EQ(geometry->centreX, c.expected.centreX);
  EXPECT_EQ(geometry->centreY, c.expected.centreY);
  EXPECT_EQ(geometry->offsetX, c.expected.offsetX);
  EXPECT_EQ(geometry->offsetY, c.expected.offsetY);
}

// Each offset is half of canvas minus frame, truncated. At 45 degrees (989 − 800) / 2 = 94.5 gives
// 94; at 90 degrees the canvas is 600 × 801 and (801 − 600) / 2 = 100.5 gives 100; at 7 degrees
// (867 − 800) / 2 = 33.5 gives 33.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeskewGeometryTest,
    ::testing::Values(
        GeometryCase{"UprightKeepsSize", 800, 600, 0.0f, {1, 0, 800, 600, 400, 300, 0, 0}},
        // Integer halving of an odd width: 801 / 2 = 400.
        GeometryCase{"OddSizeCentre", 801, 601, 0.0f, {1, 0, 801, 601, 400, 300, 0, 0}},
        // 1400 · cos 45° = 989.95 truncates to 989; (989 − 600) / 2 = 194.
        GeometryCase{
            "FortyFiveTruncatesCanvas", 800, 600, 45.0f, {1, 0, 989, 989, 400, 300, 94, 194}},
        // (600 − 801) / 2 truncates toward zero to −100, not −101.
        GeometryCase{"NegativeOffsetTruncatesTowardZero",
                     801,
                     600,
                     90.0f,
                     {1, 0, 600, 801, 400, 300, -100, 100}},
        // 800 · 0.99255 + 600 · 0.12187 = 867.1 and 800 · 0.12187 + 600 · 0.99255 = 693.03.
        GeometryCase{"SevenDegrees", 800, 600, 7.0f, {1, 0, 867, 693, 400, 300, 33, 46}}),
    velmora::testing::ParamName());

// Neither NaN nor infinity leads to a canvas size, so the answer must be an empty optional.
TEST(DeskewGeometry, RefusesAngleThatIsNotFinite) {
  EXPECT_FALSE(ComputeDeskewGeometry(800, 600, std::nanf("")));
  EXPECT_FALSE(ComputeDeskewGeometry(800, 600, INFINITY));
}

TEST(RoundHalfToEven, ExactHalvesGoToEvenNeighbour) {
  EXPECT_EQ(RoundHalfToEven(2.5), 2);
  EXPECT_EQ(RoundHalfToEven(3.5), 4);
  EXPECT_EQ(RoundHalfToEven(-2.5), -2);
  EXPECT_EQ(RoundHalfToEven(-3.5), -4);
  EXPECT_EQ(RoundHalfToEven(2.4999999), 2);
  EXPECT_EQ(RoundHalfToEven(2.5000001), 3);
  EXPECT_EQ(RoundHalfToEven(-0.7), -1);
}

TEST(MapCornerToCanvas, TruncatesRelativeCoordinatesTowardZero) {
  // At angle 0 the canvas equals the frame and both offsets are 0, so truncation is the only
  // effect left to see.
  const DeskewGeometry geometry = *ComputeDeskewGeometry(800, 600, 0.0f);
  // 3.7 left of and 3.7 below the centre: u = −3 (not −4), v = 3.
  const CanvasPoint point = *MapCornerToCanvas(396.3f, 303.7f, 1.0f, geometry);
  // 396.3 − 400 = −3.7 truncates to −3, and 400 − 3 = 397; rounding down would give 396.
  EXPECT_EQ(point.x, 397);
  EXPECT_EQ(point.y, 303);
  // With the downscale the detector's (900, 700) is (450, 350) of the working image.
  const CanvasPoint halved = *MapCornerToCanvas(900.0f, 700.0f, kDownscaledBoxDivisor, geometry);
  EXPECT_EQ(halved.x, 450);
  EXPECT_EQ(halved.y, 350);
}

// Converting NaN or 1e30 to an integer is undefined in C++, so such corners have to be refused and
// not cast.
TEST(MapCornerToCanvas, RefusesCornersBeyondAnyFrame) {
  const DeskewGeometry geometry = *ComputeDeskewGeometry(800, 600, 0.0f);
  EXPECT_FALSE(MapCornerToCanvas(std::nanf(""), 0.0f, 1.0f, geometry));
  EXPECT_FALSE(MapCornerToCanvas(0.0f, 1e30f, 1.0f, geometry));
}

// The corners must move with the picture: a sign slip in either the matrix or the corner mapping
// crops the wrong part of the canvas. Seeded random angles and points, against the matrix applied
// to the truncated point.
TEST(MapCornerToCanvas, AgreesWithTheWarpMatrix) {
  // The fixed seed repeats the same draws with the same standard library, so a failure can be
  // reproduced.
  std::mt19937 generator(20261222);
  std::uniform_real_distribution<float> angles(-44.9f, 45.0f);
  // Points are drawn over twice the 800 × 600 frame because the divisor halves them.
  std::uniform_real_distribution<float> xs(0.0f, 1600.0f);
  std::uniform_real_distribution<float> ys(0.0f, 1200.0f);
  for (int i = 0; i < 200; ++i) {
    const float angle = angles(generator);
    const DeskewGeometry geometry = *ComputeDeskewGeometry(800, 600, angle);
    const cv::Matx23f matrix = DeskewMatrix(geometry, angle);
    const float x = xs(generator);
    const float y = ys(generator);
    const CanvasPoint point = *MapCornerToCanvas(x, y, kDownscaledBoxDivisor, geometry);
    // Truncates relative to the centre, as the mapping does; without this step the two results
    // could differ by up to a pixel before any rotation.
    const double px = std::trunc(x / 2.0f - geometry.centreX) + geometry.centreX;
    const double py = std::trunc(y / 2.0f - geometry.centreY) + geometry.centreY;
    const double expectedX = matrix(0, 0) * px + matrix(0, 1) * py + matrix(0, 2);
    const double expectedY = matrix(1, 0) * px + matrix(1, 1) * py + matrix(1, 2);
    // The mapped point is a whole pixel, so half a pixel is the most that rounding to the nearest
    // can add; the extra 0.01 covers float error.
    ASSERT_NEAR(static_cast<double>(point.x), expectedX, 0.51) << "angle " << angle;
    ASSERT_NEAR(static_cast<double>(point.y), expectedY, 0.51) << "angle " << angle;
  }
}

// The whole turned frame lies on the canvas: its corners reach the canvas's edges, not beyond.
TEST(DeskewMatrix, PlacesTheTurnedFrameOnTheCanvas) {
  for (const float angle : {-44.9f, -7.0f, 7.0f, 30.0f, 45.0f}) {
    const DeskewGeometry geometry = *ComputeDeskewGeometry(800, 600, angle);
    const cv::Matx23f matrix = DeskewMatrix(geometry, angle);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const cv::Vec3f& corner :
         {cv::Vec3f(0, 0, 1), cv::Vec3f(800, 0, 1), cv::Vec3f(0, 600, 1), cv::Vec3f(800, 600, 1)}) {
      // The third component of 1 brings in the matrix's translation column.
      const cv::Vec2f mapped = matrix * corner;
      minX = std::min<double>(minX, mapped[0]);
      maxX = std::max<double>(maxX, mapped[0]);
      minY = std::min<double>(minY, mapped[1]);
      maxY = std::max<double>(maxY, mapped[1]);
    }
    // One pixel is allowed because canvas and offsets are truncated. At 45 degrees the frame spans
    // 989.95 on a canvas of 989 and its centre lands at 400 + 94 = 494, so the left corner lies at
    // 494 − 494.97 = −0.97.
    EXPECT_NEAR(minX, 0.0, 1.01) << angle;
    EXPECT_NEAR(minY, 0.0, 1.01) << angle;
    EXPECT_NEAR(maxX, geometry.canvasWidth, 1.01) << angle;
    EXPECT_NEAR(maxY, geometry.canvasHeight, 1.01) << angle;
  }
}

TEST(CropRectOnCanvas, UprightBoxOfTheMainHeadIsHalvedAndMovedToTheCentre) {
  const DeskewGeometry geometry = *ComputeDeskewGeometry(800, 600, 0.0f);
  // Four x, y pairs running round the box from the top left. With no rotation only the halving
  // acts: left is 200 / 2 = 100 and width is (900 − 200) / 2 = 350.
  const std::array<float, 8> corners{200, 100, 900, 100, 900, 700, 200, 700};
  const CropRegion rect = *CropRectOnCanvas(corners, kDownscaledBoxDivisor, geometry);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.top, 50);
  EXPECT_EQ(rect.width, 350);
  EXPECT_EQ(rect.height, 300);
}

// `clipped` is compared only when `remains` is true; the cases that leave nothing keep it empty.
struct ClipCase {
  const char* name;
  CropRegion rect;
  bool remains;
  CropRegion clipped;
};

class ClipToCanvasTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipToCanvasTest, KeepsThePartInsideTheCanvas) {
  const std::optional<CropRegion> clipped = ClipToCanvas(GetParam().rect, 800, 600);
  ASSERT_EQ(clipped.has_value(), GetParam().remains);
  if (clipped) {
    EXPECT_EQ(clipped->left, GetParam().clipped.left);
    EXPECT_EQ(clipped->top, GetParam().clipped.top);
    EXPECT_EQ(clipped->width, GetParam().clipped.width);
    EXPECT_EQ(clipped->height, GetParam().clipped.height);
  }
}

// Clipping moves the edges, not just the origin: a left of −100 with width 550 ends at 450, so 450
// columns remain from 0. The last column is 799, so a box from 799 to 804 keeps one column and a
// box starting at 800 keeps none. A box from −300 with height 300 ends at 0 and only touches the
// canvas, which also counts as nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipToCanvasTest,
    ::testing::Values(ClipCase{"Inside", {100, 50, 350, 300}, true, {100, 50, 350, 300}},
                      ClipCase{"WholeCanvas", {0, 0, 800, 600}, true, {0, 0, 800, 600}},
                      ClipCase{"OverTopLeft", {-100, -50, 550, 400}, true, {0, 0, 450, 350}},
                      ClipCase{"OverBottomRight", {700, 500, 300, 300}, true, {700, 500, 100, 100}},
                      ClipCase{"Empty", {400, 300, 0, 0}, false, {}},
                      ClipCase{"OnePixelWide", {799, 0, 5, 600}, true, {799, 0, 1, 600}},
                      ClipCase{"RightOfCanvas", {800, 0, 100, 600}, false, {}},
                      ClipCase{"AboveCanvas", {0, -300, 800, 300}, false, {}}),
    velmora::testing::ParamName());

}  // namespace
}  // namespace velmora
