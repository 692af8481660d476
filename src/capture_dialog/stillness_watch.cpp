// SPDX-License-Identifier: Apache-2.0
#include "capture_dialog/stillness_watch.h"

#include <cmath>

namespace velmora {

// Decides from successive corner reports when a page has stood still long enough. Start sets the
// duration and tolerance, then Observe compares each report with a stored anchor and restarts the
// count on movement. Observe answers kOff until Start has run with positive arguments.
bool ReportHasBox(const float* corners) {
  if (corners == nullptr) {
    return false;
  }
  bool anyNonZero = false;
  for (int i = 0; i < 8; ++i) {
    if (!std::isfinite(corners[i])) {
      return false;
    }
    anyNonZero = anyNonZero || corners[i] != 0.0f;
  }
  return anyNonZero;
}

void StillnessWatch::Start(uint32_t durationMs, int32_t frameWidth, int32_t frameHeight) {
  m_counting = false;
  m_watching = durationMs > 0 && frameWidth > 0 && frameHeight > 0;
  m_durationMs = durationMs;
  const double diagonal = std::hypot(static_cast<double>(frameWidth), frameHeight);
  const double tolerance = diagonal * kStillnessToleranceOfDiagonal;
  // Kept squared so Observe needs no square root: 1920 × 1080 gives a diagonal near 2203, so about
  // 22 pixels.
  m_toleranceSquared = tolerance * tolerance;
}

void StillnessWatch::Stop() {
  m_watching = false;
  m_counting = false;
}

StillnessStep StillnessWatch::Observe(const float* corners, uint32_t now) {
  if (!m_watching) {
    return {StillnessState::kOff, 0};
  }
  if (!ReportHasBox(corners)) {
    m_counting = false;
    return {StillnessState::kNoBox, 0};
  }
  // Without a running count the anchor is stale, so the comparison is skipped and this report
  // becomes the anchor.
  bool still = m_counting;
  for (int k = 0; still && k < 4; ++k) {
    const double dx = static_cast<double>(corners[2 * k]) - m_anchor[2 * k];
    const double dy = static_cast<double>(corners[2 * k + 1]) - m_anchor[2 * k + 1];
    still = dx * dx + dy * dy <= m_toleranceSquared;
  }
  if (!still) {
    for (int i = 0; i < 8; ++i) {
      m_anchor[i] = corners[i];
    }
    m_countStart = now;
    m_counting = true;
  }
  // Zero for a fresh anchor, so one report alone is never due.
  const uint32_t elapsed = now - m_countStart;
  if (elapsed >= m_durationMs) {
    Stop();
    return {StillnessState::kDue, 0};
  }
  return {StillnessState::kCounting, m_durationMs - elapsed};
}

}  // namespace velmora
