#include "detection/adaptive_detector.h"

#include <algorithm>

namespace velmora {
namespace detection {

struct AdaptiveDetector::State {};

AdaptiveDetector::AdaptiveDetector() : m_state(new State) {}

AdaptiveDetector::~AdaptiveDetector() {
  delete m_state;
}

bool AdaptiveDetector::Detect(const cv::Mat& frame, float corners[8]) {
  (void)frame;
  std::fill(corners, corners + 8, 0.0f);
  return false;
}

void AdaptiveDetector::Reset() {}

}  // namespace detection
}  // namespace velmora
