// SPDX-License-Identifier: Apache-2.0
// A rendered main-head view of a desk, with or without a page on it: the desk's surface (dark,
// light wood, white or a patterned cloth), an A4 or A5 page with lines of text, tilted and slightly
// foreshortened, its drop shadow, a hand or a pen over one of its edges, uneven light (a gradient,
// vignetting, a cast shadow) and sensor noise. Deterministic for a given scene (its seed). Needs
// OpenCV's core and imgproc only, so that a simulated camera can show the same desks.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>

namespace velmora::testing {

enum class Desk { kDark, kWood, kWhite, kPattern };

enum class Occluder { kNone, kHand, kPen };

struct DeskScene {
  int32_t width = 1600;
  int32_t height = 1200;
  Desk desk = Desk::kDark;
  bool page = true;
  cv::Size2f pageMm{210.0f, 297.0f};  // A4 portrait; {297, 210} lies landscape
  float pixelsPerMm = 3.0f;
  cv::Point2f centre{800.0f,
                     600.0f};  // of the page, in frame pixels; may lie near or past a border
  float degrees = 0.0f;        // the page's tilt, counter-clockwise as displayed
  float keystone = 0.0f;       // the page's far (top) side shorter by this fraction
  bool gradient = false;       // light falling off across the frame
  bool vignette = false;       // darker corners
  bool castShadow = false;     // a soft shadow over part of the desk and page
  Occluder occluder = Occluder::kNone;
  int32_t occludedSide = 0;  // the page side the hand or pen lies over (0 top, 1 right, ...)
  float noise = 3.0f;        // standard deviation of the sensor noise, in grey levels
  uint32_t seed = 1;
};

// The page's corners in frame pixels, clockwise on the screen from the page's own top-left; they
// may lie outside the frame.
std::array<cv::Point2f, 4> PageCorners(const DeskScene& scene);

// The scene as a frame: 8-bit, 3 channels, the first byte red.
cv::Mat RenderDesk(const DeskScene& scene);

}  // namespace velmora::testing
