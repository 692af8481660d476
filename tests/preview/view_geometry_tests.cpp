// SPDX-License-Identifier: Apache-2.0
// The preview's view rectangle and corner arithmetic: the letterbox of a frame in the preview
// control and the mapping of detected corners into it. No toolkit: this runs on both systems.
#include <gtest/gtest.h>

#include <cmath>

#include "param_name.h"
#include "preview/show_video.h"

namespace velmora {
namespace {

struct ViewRectCase {
  const char* name;
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t clientWidth;
  int32_t clientHeight;
  PixelRect expected;
};

class ViewRectTest : public ::testing::TestWithParam<ViewRectCase> {};

TEST_P(ViewRectTest, LetterboxesTheFrame) {
  const ViewRectCase& c = GetParam();
  const PixelRect rect =
      ComputeViewRect(c.frameWidth, c.frameHeight, c.clientWidth, c.clientHeight);
  EXPECT_EQ(rect, c.expected) << rect.left << ", " << rect.top << ", " << rect.right << ", "
                              << rect.bottom;
}

const ViewRectCase kViewRectCases[] = {
    {"secondary_head_in_preview", 800, 600, 430, 502, {0, 89, 430, 411}},
    {"main_head_in_preview", 1600, 1200, 430, 502, {0, 89, 430, 411}},
    // The height factor 0.6 rounds up as a float, so the width is a hair over 480: 79, not 80.
    {"height_limited_single_precision_factor", 800, 600, 640, 360, {79, 0, 559, 360}},
    {"exact_fit_takes_the_width_branch", 640, 480, 640, 480, {0, 0, 640, 480}},
};
INSTANTIATE_TEST_SUITE_P(Cases, ViewRectTest, ::testing::ValuesIn(kViewRectCases),
                         velmora::testing::ParamName());

struct CornerCase {
  const char* name;
  float x;
  float y;
  QuadPoint expected;
};

class MapCornerTest : public ::testing::TestWithParam<CornerCase> {};

TEST_P(MapCornerTest, CutsScalesAndMoves) {
  const CornerCase& c = GetParam();
  const QuadPoint point = MapCorner(c.x, c.y, PixelRect{0, 89, 430, 411}, 800);
  EXPECT_EQ(point.x, c.expected.x);
  EXPECT_EQ(point.y, c.expected.y);
}

const CornerCase kCornerCases[] = {
    {"fractions_cut_before_scaling", 100.7f, 50.2f, {53, 115}},
    {"negative_truncates_toward_zero", -3.5f, 10.0f, {-1, 94}},
    {"zero_corner_on_view_top_left", 0.0f, 0.0f, {0, 89}},
    {"not_a_number_treated_as_zero", std::nanf(""), 0.0f, {0, 89}},
    // Cut to the 32-bit range first (no undefined conversion), then scaled by 0.5375.
    {"huge_values_cut_to_the_integer_range", 1e30f, -1e30f, {1154272511, -1154272423}},
};
INSTANTIATE_TEST_SUITE_P(Cases, MapCornerTest, ::testing::ValuesIn(kCornerCases),
                         velmora::testing::ParamName());

}  // namespace
}  // namespace velmora
