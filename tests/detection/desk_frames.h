// SPDX-License-Identifier: Apache-2.0
// The set of desk frames the adaptive detector is measured on: every desk kind with A4 and A5
// pages tilted up to 30 degrees, under uneven light and cast shadows, with a hand or a pen over an
// edge, partly outside the frame and through low-quality JPEG, plus empty desks. Made at test time
// from fixed seeds; 1600 x 1200, the first byte red.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "desk_scene.h"

namespace velmora::testing {

struct DeskCase {
  std::string name;  // a gtest-safe name: desk, page and what makes it hard
  DeskScene scene;
  int32_t jpegQuality = 0;  // 0: not compressed
};

// The set; another first seed places the pages and draws the desks afresh.
std::vector<DeskCase> DeskCases(uint32_t firstSeed = 2511);

// The case's frame: rendered, then through JPEG at its quality (empty if TurboJPEG fails).
cv::Mat MakeDeskFrame(const DeskCase& deskCase);

// Intersection over union of the quadrilateral `corners` (x0, y0, ... x3, y3) and the page
// `truth`, both clipped to `visible` (the frame, or the part of it searched): the page's visible
// part is what counts.
double VisibleIoU(const float corners[8], const std::array<cv::Point2f, 4>& truth,
                  cv::Rect visible);

}  // namespace velmora::testing
