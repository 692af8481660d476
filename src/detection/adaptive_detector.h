// The adaptive page detector: finds a page-like convex quadrilateral on any desk (dark, light,
// white or patterned, under uneven light, with a hand or pen over an edge), where the classic
// edge scan finds a page only on a desk darker than its threshold.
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
// from frame to frame (smoothing), which Reset drops.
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

  // Forgets earlier frames (the next Detect starts afresh).
  void Reset();

 private:
  struct State;
  State* m_state;
};

}  // namespace detection
}  // namespace velmora
