// SPDX-License-Identifier: Apache-2.0
// The stillness rule of hands-free capture, report by report: the count, its restarts on movement
// (measured from where the count started, as a distance) and on reports without a box, the
// tolerance of 1 % of the diagonal, and the tick wrapping around.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "capture_dialog/stillness_watch.h"
#include "param_name.h"

namespace velmora {
namespace {

using State = StillnessState;

// A report: the page's box moved by (dx, dy) from its first place (only corner `corner` when it is
// 0 to 3), or no box; the tick; and what the watch must answer.
struct Report {
  float dx = 0.0f;
  float dy = 0.0f;
  bool box = true;
  uint32_t tick = 0;
  State state = State::kOff;
  uint32_t remaining = 0;
  int corner = -1;
  float value = 0.0f;  // when not 0, replaces every coordinate (a report the detector could not
                       // have made sense of)
};

Report At(float dx, uint32_t tick, State state, uint32_t remaining = 0) {
  return Report{dx, 0.0f, true, tick, state, remaining};
}
Report NoBox(uint32_t tick) {
  return Report{0.0f, 0.0f, false, tick, State::kNoBox, 0};
}

struct WatchCase {
  const char* name;
  uint32_t durationMs;
  std::vector<Report> reports;
};

constexpr uint32_t kNearWrap = std::numeric_limits<uint32_t>::max() - 299;

// The frame is 1600 × 1200: a diagonal of 2000 pixels, a tolerance of 20.
const WatchCase kWatchCases[] = {
    {"StillForTheDuration",
     1000,
     {At(0, 0, State::kCounting, 1000), At(5, 500, State::kCounting, 500),
      At(-5, 999, State::kCounting, 1), At(0, 1000, State::kDue), At(0, 1100, State::kOff)}},
    {"MoveBeyondToleranceRestartsFromThere",
     1000,
     {At(0, 0, State::kCounting, 1000), At(21, 400, State::kCounting, 1000),
      At(40, 900, State::kCounting, 500), At(40, 1400, State::kDue)}},
    {"ExactlyTheToleranceIsStill",
     1000,
     {At(0, 0, State::kCounting, 1000), At(20, 600, State::kCounting, 400),
      At(20.5f, 700, State::kCounting, 1000)}},
    // 15 pixels each way is 21 pixels away: a per-axis check would call it still.
    {"DiagonalMoveIsADistance",
     1000,
     {At(0, 0, State::kCounting, 1000), Report{15.0f, 15.0f, true, 300, State::kCounting, 1000},
      Report{15.0f, 15.0f, true, 1300, State::kDue, 0}}},
    // A page turned about one corner: the others' places alone would call it still.
    {"OneCornerMovingRestarts",
     1000,
     {At(0, 0, State::kCounting, 1000), Report{0.0f, 25.0f, true, 300, State::kCounting, 1000, 2},
      Report{0.0f, 25.0f, true, 1300, State::kDue, 0, 2}}},
    // A slow creep, still from one report to the next, leaves the place where the count started.
    {"CreepFromWhereTheCountStarted",
     1000,
     {At(0, 0, State::kCounting, 1000), At(8, 300, State::kCounting, 700),
      At(16, 600, State::kCounting, 400), At(24, 900, State::kCounting, 1000),
      At(24, 1900, State::kDue)}},
    {"ReportWithoutBoxRestarts",
     1000,
     {At(0, 0, State::kCounting, 1000), At(0, 900, State::kCounting, 100), NoBox(950),
      At(0, 1000, State::kCounting, 1000), At(0, 1999, State::kCounting, 1),
      At(0, 2000, State::kDue)}},
    {"NonFiniteCornersAreNoBox",
     1000,
     {At(0, 0, State::kCounting, 1000),
      Report{0.0f, 0.0f, true, 500, State::kNoBox, 0, -1, std::numeric_limits<float>::quiet_NaN()},
      At(0, 1200, State::kCounting, 1000)}},
    {"TickWrapsAround",
     1000,
     {At(0, kNearWrap, State::kCounting, 1000), At(0, kNearWrap + 600, State::kCounting, 400),
      At(0, kNearWrap + 1000, State::kDue)}},
    {"ZeroDurationIsOff", 0, {At(0, 0, State::kOff), At(0, 5000, State::kOff)}},
};

class StillnessCases : public ::testing::TestWithParam<WatchCase> {};

TEST_P(StillnessCases, AnswersReportByReport) {
  const WatchCase& c = GetParam();
  const std::array<float, 8> page = {400, 300, 1200, 300, 1200, 900, 400, 900};
  StillnessWatch watch;
  watch.Start(c.durationMs, 1600, 1200);
  for (size_t i = 0; i < c.reports.size(); ++i) {
    const Report& r = c.reports[i];
    std::array<float, 8> corners{};
    if (r.box) {
      corners = page;
      for (int k = 0; k < 4; ++k) {
        if (r.corner < 0 || r.corner == k) {
          corners[2 * k] += r.dx;
          corners[2 * k + 1] += r.dy;
        }
      }
      if (r.value != 0.0f) {  // NaN compares unequal too
        corners.fill(r.value);
      }
    }
    const StillnessStep step = watch.Observe(corners.data(), r.tick);
    EXPECT_EQ(step.state, r.state) << "report " << i;
    EXPECT_EQ(step.remainingMs, r.remaining) << "report " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Reports, StillnessCases, ::testing::ValuesIn(kWatchCases),
                         velmora::testing::ParamName());

// Stopping forgets the count: a start afterwards counts afresh from its first report.
TEST(StillnessWatch, StopAndStartCountAfresh) {
  const std::array<float, 8> page = {400, 300, 1200, 300, 1200, 900, 400, 900};
  StillnessWatch watch;
  watch.Start(1000, 1600, 1200);
  EXPECT_EQ(watch.Observe(page.data(), 0).state, State::kCounting);
  watch.Stop();
  EXPECT_FALSE(watch.Watching());
  EXPECT_EQ(watch.Observe(page.data(), 2000).state, State::kOff);
  watch.Start(1000, 1600, 1200);
  const StillnessStep step = watch.Observe(page.data(), 2500);
  EXPECT_EQ(step.state, State::kCounting);
  EXPECT_EQ(step.remainingMs, 1000u);
  EXPECT_FALSE(ReportHasBox(nullptr));
}

}  // namespace
}  // namespace velmora
