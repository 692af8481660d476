// SPDX-License-Identifier: Apache-2.0
// Hands-free capture end to end through the exports: a copy of the library sits in a directory of
// its own beside a velmora.ini that turns AutoCapture on, the simulated camera's page drifts for a
// while (VELMORA_SIM_MOTION) and then lies still, and the automated operator only switches to the
// main head and holds the dialog open. The dialog must take the picture by itself, and only once
// the page is still.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "automated_operator.h"
#include "build_tree_path.h"
#include "loaded_library.h"
#include "param_name.h"
#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmora::tools::OperatorAction;
using velmora::tools::OperatorHead;
using velmora::tools::OperatorOutcome;
using velmora::tools::OperatorPlan;
using PhotographFunction = int32_t (*)(const char* path, int32_t reserved);

int64_t MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

class AutoCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.Path().empty());
    setenv("VELMORA_CAMERA", "simulated", 1);
    fs::copy_file(velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH),
                  m_dir.Path() / "libvelmora.so.0");
  }
  void TearDown() override { unsetenv("VELMORA_SIM_MOTION"); }

  void WriteOptions(uint32_t autoCaptureMs) {
    std::ofstream(m_dir.Path() / "velmora.ini")
        << "[capture]\nAutoCapture=" << autoCaptureMs << "\n";
  }
  void SetMotion(uint32_t ms) { setenv("VELMORA_SIM_MOTION", std::to_string(ms).c_str(), 1); }
  std::string PicturePath() const { return (m_dir.Path() / "picture.png").string(); }

  struct Run {
    OperatorOutcome outcome = OperatorOutcome::kNotStarted;
    Clock::time_point called;               // photograph was called
    std::optional<Clock::time_point> held;  // the operator saw the outline on the main head
    Clock::time_point returned;             // photograph returned
  };

  // One photograph call with the operator switching to the main head and then doing `action`.
  Run Photograph(OperatorAction action) {
    velmora::testing::LoadedLibrary library((m_dir.Path() / "libvelmora.so.0").c_str());
    EXPECT_TRUE(library.Loaded());
    const auto photograph = library.FunctionNamed<PhotographFunction>("photograph");
    Run run;
    if (photograph == nullptr) {
      ADD_FAILURE() << "no photograph export";
      return run;
    }
    OperatorPlan plan;
    plan.head = OperatorHead::kMain;
    plan.action = action;
    plan.timeoutMs = 30000;
    plan.onHeld = [&run] { run.held = Clock::now(); };
    velmora::tools::ArmAutomatedOperator(plan);
    run.called = Clock::now();
    EXPECT_EQ(photograph(PicturePath().c_str(), 0), 0);
    run.returned = Clock::now();
    run.outcome = velmora::tools::LastOperatorReport().outcome;
    return run;
  }

  velmora::testing::TemporaryDirectory m_dir;
};

// The page drifts for 2.5 s: no picture before it stops, then one, cropped to the page as the
// shutter's picture is, with the dialog closed by itself.
TEST_F(AutoCaptureTest, NoPictureWhileThePageMovesThenOneOnceStill) {
  constexpr uint32_t kMotionMs = 2500;
  constexpr uint32_t kStillMs = 500;
  WriteOptions(kStillMs);
  SetMotion(kMotionMs);
  const Run run = Photograph(OperatorAction::kHold);
  EXPECT_EQ(run.outcome, OperatorOutcome::kHeld) << "the operator should only have held";
  ASSERT_TRUE(fs::exists(PicturePath()));
  EXPECT_GE(MsBetween(run.called, run.returned), kMotionMs + kStillMs);
  const QImage picture(QString::fromStdString(PicturePath()));
  EXPECT_GT(picture.width(), 400);
  EXPECT_LT(picture.width(), 800);
  EXPECT_GT(picture.width(), picture.height());
}

// AutoCapture=1500 takes the picture between 1.5 s and 3 s after the page stops. The page stops
// kMotionMs after the main head starts, which is after photograph was called and before the
// operator saw the outline; the bounds are taken on the side that the true stop lies within.
TEST_F(AutoCaptureTest, TakesThePictureBetweenTheTimeAndTwiceItAfterThePageStops) {
  constexpr uint32_t kMotionMs = 1500;
  constexpr int64_t kStillMs = 1500;
  WriteOptions(kStillMs);
  SetMotion(kMotionMs);
  const Run run = Photograph(OperatorAction::kHold);
  ASSERT_TRUE(fs::exists(PicturePath()));
  ASSERT_TRUE(run.held.has_value());
  const int64_t afterEarliestStop = MsBetween(run.called, run.returned) - kMotionMs;
  const int64_t afterLatestStop = MsBetween(*run.held, run.returned) - kMotionMs;
  EXPECT_GE(afterEarliestStop, kStillMs);
  EXPECT_LE(afterLatestStop, 2 * kStillMs);
}

// The operator closes the dialog while the count runs (the page lies still from the start, and
// the outline shows long before 10 s have passed, even under a sanitizer on a busy machine; the
// test waits only for the outline): nothing is written.
TEST_F(AutoCaptureTest, ClosingDuringTheCountWritesNothing) {
  WriteOptions(10000);
  const Run run = Photograph(OperatorAction::kClose);
  EXPECT_EQ(run.outcome, OperatorOutcome::kClosed);
  EXPECT_LT(MsBetween(run.called, run.returned), 10000);
  EXPECT_FALSE(fs::exists(PicturePath()));
}

}  // namespace
