// SPDX-License-Identifier: Apache-2.0
// The perspective crop of a quadrilateral report: a known page is laid into a 1600 × 1200 frame
// of bright green desk at known corners (tilted, in perspective), the frame goes through the
// working image as the shutter makes it (halved to 800 × 600, or kept at full size), and the crop
// of those corners must give the page back upright: at the size its sides say, matching the page
// itself within a few grey levels, and with no desk in it, at its border either (where the
// interpolation's negative lobes would ring against a desk pixel they reached).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>

#include "capture/capture_geometry.h"
#include "param_name.h"

namespace velmora {
namespace {

constexpr int kFrameWidth = 1600;
constexpr int kFrameHeight = 1200;
const cv::Scalar kDesk(0, 255, 0);  // blue, green, red: no page pixel comes near it

// A page with smooth content that tells its four sides apart: blue grows to the right, red falls
// downwards, green waves, and a dark blurred spot sits near the top-left corner.
cv::Mat ReferencePage(int width, int height) {
  cv::Mat page(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    auto* row = page.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      row[x] =
          cv::Vec3b(cv::saturate_cast<uint8_t>(150 + 80 * u),
                    cv::saturate_cast<uint8_t>(130 + 25 * std::sin(6.0 * u) * std::cos(5.0 * v)),
                    cv::saturate_cast<uint8_t>(230 - 70 * v));
    }
  }
  cv::Mat spot(page.size(), CV_8UC3, cv::Scalar::all(0));
  cv::circle(spot, cv::Point(width / 5, height / 4), height / 10, cv::Scalar::all(90), cv::FILLED);
  cv::GaussianBlur(spot, spot, cv::Size(0, 0), height / 40.0);
  return page - spot;
}

// The page's outer pixel edges onto the corners, over the desk.
cv::Mat FrameWithPage(const cv::Mat& page, const std::array<float, 8>& corners) {
  const cv::Point2f from[4] = {{-0.5f, -0.5f},
                               {page.cols - 0.5f, -0.5f},
                               {page.cols - 0.5f, page.rows - 0.5f},
                               {-0.5f, page.rows - 0.5f}};
  const cv::Point2f to[4] = {{corners[0], corners[1]},
                             {corners[2], corners[3]},
                             {corners[4], corners[5]},
                             {corners[6], corners[7]}};
  cv::Mat frame(kFrameHeight, kFrameWidth, CV_8UC3, kDesk);
  cv::warpPerspective(page, frame, cv::getPerspectiveTransform(from, to), frame.size(),
                      cv::INTER_CUBIC, cv::BORDER_TRANSPARENT);
  return frame;
}

double SideLength(const std::array<float, 8>& c, int a, int b, double divisor) {
  return std::hypot(c[2 * b] - c[2 * a], c[2 * b + 1] - c[2 * a + 1]) / divisor;
}

struct CropCase {
  const char* name;
  std::array<float, 8> corners;  // clockwise from the top-left, in frame pixels
  cv::Size page;
  bool halved;  // the standard resolution: the working image is the frame at 800 × 600
};

// A rectangle tilted by `degrees` about (cx, cy), w × h, corners clockwise from the top-left.
std::array<float, 8> Tilted(float cx, float cy, float w, float h, float degrees) {
  const double t = degrees * CV_PI / 180.0;
  const double c = std::cos(t);
  const double s = std::sin(t);
  const double dx[4] = {-w / 2, w / 2, w / 2, -w / 2};
  const double dy[4] = {-h / 2, -h / 2, h / 2, h / 2};
  std::array<float, 8> corners{};
  for (int k = 0; k < 4; ++k) {
    corners[2 * k] = static_cast<float>(cx + c * dx[k] - s * dy[k]);
    corners[2 * k + 1] = static_cast<float>(cy + s * dx[k] + c * dy[k]);
  }
  return corners;
}

const CropCase kCropCases[] = {
    {"UprightStandard", {300, 200, 1300, 200, 1300, 900, 300, 900}, {1000, 700}, true},
    {"TiltedStandard", Tilted(800, 600, 1000, 700, 12.0f), {1000, 700}, true},
    {"TiltedAnticlockwiseFull", Tilted(780, 610, 1100, 760, -23.0f), {1100, 760}, false},
    // Keystone: the far side of the page is shorter, as a camera that looks down at a slant sees.
    {"PerspectiveStandard", {420, 180, 1180, 200, 1350, 1020, 250, 990}, {1000, 760}, true},
    {"PerspectiveFull", {420, 180, 1180, 200, 1350, 1020, 250, 990}, {1000, 760}, false},
    // A portrait page, turned a little and seen at a slant.
    {"PortraitPerspectiveFull", {560, 90, 1090, 130, 1120, 1110, 500, 1080}, {560, 1000}, false},
};

class PerspectiveCropTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(PerspectiveCropTest, GivesThePageBackUprightWithoutDesk) {
  const CropCase& c = GetParam();
  const cv::Mat page = ReferencePage(c.page.width, c.page.height);
  const cv::Mat frame = FrameWithPage(page, c.corners);
  cv::Mat working = frame;
  if (c.halved) {
    cv::resize(frame, working, cv::Size(kDownscaledWidth, kDownscaledHeight), 0, 0,
               cv::INTER_LINEAR);
  }
  const double divisor = c.halved ? kDownscaledBoxDivisor : 1.0;
  const std::optional<PerspectiveCrop> crop =
      ComputePerspectiveCrop(c.corners, static_cast<float>(divisor), working.cols, working.rows);
  ASSERT_TRUE(crop);

  // The size: the longer of each pair of opposite sides, less the inset on both ends.
  const double width =
      std::max(SideLength(c.corners, 0, 1, divisor), SideLength(c.corners, 3, 2, divisor));
  const double height =
      std::max(SideLength(c.corners, 0, 3, divisor), SideLength(c.corners, 1, 2, divisor));
  EXPECT_NEAR(crop->width, width - 2 * kPerspectiveInset, 0.51);
  EXPECT_NEAR(crop->height, height - 2 * kPerspectiveInset, 0.51);

  const cv::Mat picture = WarpPerspectiveCrop(working, *crop);
  ASSERT_EQ(picture.cols, crop->width);
  ASSERT_EQ(picture.rows, crop->height);

  // No desk anywhere: a pixel with even a sixth of the desk's green in it stands out from the
  // page, whose green stays well below its red and blue.
  int deskPixels = 0;
  cv::Point firstDesk(-1, -1);
  for (int y = 0; y < picture.rows; ++y) {
    const auto* row = picture.ptr<cv::Vec3b>(y);
    for (int x = 0; x < picture.cols; ++x) {
      if (row[x][1] - (row[x][0] + row[x][2]) / 2 > 0) {
        if (deskPixels++ == 0) {
          firstDesk = {x, y};
        }
      }
    }
  }
  EXPECT_EQ(deskPixels, 0) << "desk in the picture, first at " << firstDesk.x << "," << firstDesk.y
                           << " of " << picture.cols << " x " << picture.rows;

  // The page itself at the picture's size, without the strip that the inset leaves out (its
  // width in page pixels at each side, as the page's scale in the working image gives it).
  const double insetX = kPerspectiveInset * page.cols / width;
  const double insetY = kPerspectiveInset * page.rows / height;
  const cv::Point2f pageFrom[4] = {
      {static_cast<float>(insetX - 0.5), static_cast<float>(insetY - 0.5)},
      {static_cast<float>(page.cols - 0.5 - insetX), static_cast<float>(insetY - 0.5)},
      {static_cast<float>(page.cols - 0.5 - insetX), static_cast<float>(page.rows - 0.5 - insetY)},
      {static_cast<float>(insetX - 0.5), static_cast<float>(page.rows - 0.5 - insetY)}};
  const cv::Point2f pictureTo[4] = {{-0.5f, -0.5f},
                                    {picture.cols - 0.5f, -0.5f},
                                    {picture.cols - 0.5f, picture.rows - 0.5f},
                                    {-0.5f, picture.rows - 0.5f}};
  cv::Mat reference;
  cv::warpPerspective(page, reference, cv::getPerspectiveTransform(pageFrom, pictureTo),
                      picture.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  cv::Mat difference;
  cv::absdiff(picture, reference, difference);
  double largest = 0;
  cv::Point at;
  cv::minMaxLoc(difference.reshape(1), nullptr, &largest, nullptr, &at);
  const double mean = cv::mean(difference)[0];
  EXPECT_LE(largest, 8.0) << "largest difference from the reference page " << largest << " at "
                          << at.x / 3 << "," << at.y;
  EXPECT_LE(mean, 0.5) << "mean difference from the reference page " << mean;
}

INSTANTIATE_TEST_SUITE_P(Cases, PerspectiveCropTest, ::testing::ValuesIn(kCropCases),
                         velmora::testing::ParamName());

struct RefusedCase {
  const char* name;
  std::array<float, 8> corners;
};

// Reports that give no crop, so that the shutter keeps the whole picture: "no document", values
// that are no numbers, outlines that are not a convex clockwise quadrilateral (a detector's corner
// order or a self-crossing fit), slivers, and outlines far off the picture.
const RefusedCase kRefusedCases[] = {
    {"NoDocument", {0, 0, 0, 0, 0, 0, 0, 0}},
    {"NotANumber", {300, 200, NAN, 200, 1300, 900, 300, 900}},
    {"Infinite", {300, 200, 1300, 200, 1300, INFINITY, 300, 900}},
    {"Anticlockwise", {300, 200, 300, 900, 1300, 900, 1300, 200}},
    {"SelfCrossing", {300, 200, 1300, 900, 1300, 200, 300, 900}},
    {"NotConvex", {300, 200, 1300, 200, 700, 400, 300, 900}},
    {"AllOnALine", {300, 200, 600, 200, 900, 200, 1200, 200}},
    {"Sliver", {300, 200, 1300, 200, 1300, 205, 300, 205}},
    {"FarOutside", {300, 200, 9300, 200, 9300, 900, 300, 900}},
};

class RefusedCropTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCropTest, GivesNoCrop) {
  EXPECT_FALSE(ComputePerspectiveCrop(GetParam().corners, kDownscaledBoxDivisor, 800, 600));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCropTest, ::testing::ValuesIn(kRefusedCases),
                         velmora::testing::ParamName());

}  // namespace
}  // namespace velmora
