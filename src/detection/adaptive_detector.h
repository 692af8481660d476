// SPDX-License-Identifier: Apache-2.0
// The adaptive page detector: finds a page-like convex quadrilateral on any desk (dark, light,
// white or patterned, under uneven light, with a hand or pen over an edge), where the classic
// edge scan finds a page only on a desk darker than its threshold.
//
// Each frame's region is halved while it stays 300 pixels wide or more (392 x 294 for the main
// head's 1600 x 1200 frame within the default margins), as grey (closed, so that
// lines of text and a pen on the page leave no edges, and blurred) and as whiteness (twice the
// least channel less the greatest: high for paper, low for skin, wood and colours). Outlines come
// from two sources: the regions that Canny's edges enclose (the frame's border counts as an edge,
// so that a page running past it is enclosed too) and the regions above Otsu's level of the
// whiteness. Each outline's convex hull is reduced to four corners; each side is then fitted again
// to the outline points along it with the line that most of them lie on (a hand or a pen over the
// side bends the outline away from it) and moved to where the grey steps up most. A candidate is a
// page when it is convex, its corners are near right angles, it covers 4 to 90 % of the region,
// at most two of its sides lie on the region's border, and along its other sides the page is
// brighter and whiter than what lies outside it; the largest, best-edged candidate wins. Reports of
// consecutive frames that moved less than 1 % of the region's diagonal are averaged.
#pragma once

#include <opencv2/core.hpp>

namespace velmora {
namespace detection {

// Which detector the dialog runs on the main head.
enum class Method {
  kClassic,   // the edge scan and minimum-area rectangle fit (CDetectRectangle's own)
  kAdaptive,  // AdaptiveDetector
};

// Threads: one object belongs to one thread at a time (the detector's worker); it keeps state
// from frame to frame (smoothing), which Reset drops. Its OpenCV operations run inside
// imaging::RunSerially, so OpenCV's thread pool is never started for them.
class AdaptiveDetector {
 public:
  AdaptiveDetector();
  ~AdaptiveDetector();
  AdaptiveDetector(const AdaptiveDetector&) = delete;
  AdaptiveDetector& operator=(const AdaptiveDetector&) = delete;

  // Looks for the page in `frame` (8-bit, 3 channels, first byte red, any size). On success
  // `corners` receives a convex quadrilateral x0, y0, ... x3, y3 in frame pixels, clockwise on the
  // screen from the corner nearest the frame's top-left, and the result is true. With nothing
  // page-like in the frame `corners` becomes eight zeros and the result is false; the frame or the
  // scan region itself is never reported. Never throws.
  bool Detect(const cv::Mat& frame, float corners[8]);
  // The same within `region` of the frame (clipped to it): the page's outline is looked for there
  // only, and an outline that runs along the region's border is taken as a page running on past
  // it. At most two of its sides lie on that border.
  bool Detect(const cv::Mat& frame, const cv::Rect& region, float corners[8]);

  // Forgets earlier frames (the next Detect starts afresh).
  void Reset();

 private:
  struct State;
  State* m_state;
};

}  // namespace detection
}  // namespace velmora
