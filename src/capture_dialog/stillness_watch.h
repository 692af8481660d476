// SPDX-License-Identifier: Apache-2.0
// Hands-free capture's rule: the picture is due once the detected page has stood still for a
// given time. Still means that every report has a box and each of its corners stays within a
// tolerance (1 % of the frame's diagonal) of where it was in the report that started the count;
// a report without a box, or one with a corner beyond the tolerance, starts the count again
// (from that report, when it has a box). Times are the system's 32-bit millisecond ticks,
// differences taken unsigned, so the count survives the tick wrapping around.
//
// Threads: none of its own and no lock; the owner serialises the calls (CMainForm takes its
// hands-free lock around each).
#pragma once

#include <array>
#include <cstdint>

namespace velmora {

// The share of the frame's diagonal that a corner may move and still count as still.
inline constexpr double kStillnessToleranceOfDiagonal = 0.01;

// What one report means for the count.
enum class StillnessState {
  kOff,       // not watching (never started, stopped, or already due once)
  kNoBox,     // the report has no box: nothing is counting
  kCounting,  // the page is still; remainingMs to go
  kDue,       // the page has been still long enough: take the picture (reported once)
};

struct StillnessStep {
  StillnessState state = StillnessState::kOff;
  uint32_t remainingMs = 0;  // kCounting: time left until the picture (never 0)
};

class StillnessWatch {
 public:
  // Starts watching with reports of a frame of width × height; a duration of 0 leaves it off.
  void Start(uint32_t durationMs, int32_t frameWidth, int32_t frameHeight);
  // Stops watching; Observe answers kOff until the next Start.
  void Stop();
  bool Watching() const { return m_watching; }

  // One detector report: the corners x0, y0, ..., x3, y3 (all 0 when the detector found no box)
  // at tick `now`. After kDue the watch is off until it is started again.
  StillnessStep Observe(const float* corners, uint32_t now);

 private:
  bool m_watching = false;
  bool m_counting = false;
  uint32_t m_durationMs = 0;
  double m_toleranceSquared = 0.0;
  std::array<float, 8> m_anchor{};
  uint32_t m_countStart = 0;
};

// True when the eight values hold a box: all finite and not all zero.
bool ReportHasBox(const float* corners);

}  // namespace velmora
