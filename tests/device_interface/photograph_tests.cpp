// SPDX-License-Identifier: Apache-2.0
// photograph() end to end, as a host without Qt of its own calls it: the library is loaded with
// dlopen, the dialog runs on the simulated two-head camera, an automated operator works its
// controls from inside the modal loop, and the picture must be at the path (or not) when the call
// returns. Unloading must take the library's application object and threads with it.
//
// The binary links Qt for the operator and for reading pictures back, but makes no application:
// the library makes its own at the first call.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "automated_operator.h"
#include "build_tree_path.h"
#include "loaded_library.h"
#include "param_name.h"
#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using velmora::tools::OperatorAction;
using velmora::tools::OperatorHead;
using velmora::tools::OperatorOutcome;
using velmora::tools::OperatorPlan;
using PhotographFunction = int32_t (*)(const char* path, int32_t reserved);

// The threads of this process, each as "tid name".
std::vector<std::string> ProcessThreads() {
  std::vector<std::string> threads;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') {
        continue;
      }
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      threads.push_back(std::string(entry->d_name) + " " + name);
    }
    closedir(tasks);
  }
  return threads;
}

// Waits until the process runs no more threads than `count`; the threads it still runs on
// timeout, or nothing. A thread that exits is gone from /proc/self/task only once it is reaped, a
// moment after its join returns.
std::vector<std::string> ThreadsBeyond(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> threads = ProcessThreads();
  while (threads.size() > count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    threads = ProcessThreads();
  }
  return threads.size() > count ? threads : std::vector<std::string>{};
}

// Waits until no thread of the library's own (named "velmora-...") runs; the ones still running
// on timeout, or nothing.
std::vector<std::string> LibraryThreadsAfter(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::string> own;
    for (const std::string& thread : ProcessThreads()) {
      if (thread.find(" velmora-") != std::string::npos) {
        own.push_back(thread);
      }
    }
    if (own.empty() || std::chrono::steady_clock::now() >= deadline) {
      return own;
    }
    std::this_thread::yield();
  }
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) {
    joined += line + "; ";
  }
  return joined;
}

// The library's photograph export; -1 when the library has none.
int32_t Photograph(const velmora::testing::LoadedLibrary& library, const char* path) {
  const auto function = library.FunctionNamed<PhotographFunction>("photograph");
  return function != nullptr ? function(path, 0) : -1;
}

OperatorPlan Plan(OperatorHead head, OperatorAction action = OperatorAction::kShutter) {
  OperatorPlan plan;
  plan.head = head;
  plan.action = action;
  plan.timeoutMs = 30000;
  return plan;
}

// One photograph call with the operator armed; returns what the operator did.
OperatorOutcome PhotographWith(const velmora::testing::LoadedLibrary& library,
                               const std::string& path, const OperatorPlan& plan) {
  velmora::tools::ArmAutomatedOperator(plan);
  EXPECT_EQ(Photograph(library, path.c_str()), 0);
  return velmora::tools::LastOperatorReport().outcome;
}

QImage ReadPicture(const std::string& path) {
  return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_Grayscale8);
}

// Share of pixels of the page (bright) within a region of a grey picture.
double BrightShare(const QImage& grey, const QRect& region) {
  int64_t bright = 0;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    const uchar* row = grey.constScanLine(y);
    for (int x = region.left(); x <= region.right(); ++x) {
      bright += row[x] > 128;
    }
  }
  return static_cast<double>(bright) / (static_cast<double>(region.width()) * region.height());
}

// The simulated page, upright and cropped: smaller than the 800 × 600 frame, bright nearly all
// over and in every corner (a page left tilted, or a crop that missed it, leaves dark desk there).
void ExpectUprightCroppedPage(const std::string& path) {
  const QImage grey = ReadPicture(path);
  ASSERT_FALSE(grey.isNull()) << "no picture at " << path;
  EXPECT_LT(grey.width(), 800);
  EXPECT_LT(grey.height(), 600);
  EXPECT_GT(grey.width(), 400);
  EXPECT_GT(grey.height(), 300);
  EXPECT_GT(grey.width(), grey.height()) << "the page lies landscape";
  EXPECT_GT(BrightShare(grey, grey.rect()), 0.9);
  const int side = 12;
  for (const QPoint corner :
       {QPoint(0, 0), QPoint(grey.width() - side, 0), QPoint(0, grey.height() - side),
        QPoint(grey.width() - side, grey.height() - side)}) {
    EXPECT_GT(BrightShare(grey, QRect(corner, QSize(side, side))), 0.8)
        << "dark corner at " << corner.x() << "," << corner.y();
  }
}

void ExpectWholeSecondaryFrame(const std::string& path) {
  const QImage grey = ReadPicture(path);
  ASSERT_FALSE(grey.isNull()) << "no picture at " << path;
  EXPECT_EQ(grey.width(), 800);
  EXPECT_EQ(grey.height(), 600);
}

class PhotographTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_CAMERA", "simulated", 1);
    ASSERT_FALSE(m_dir.Path().empty());
  }
  std::string PathOf(const std::string& name) const { return (m_dir.Path() / name).string(); }

  velmora::testing::TemporaryDirectory m_dir;
};

// Runs in a row reuse the one dialog object: each starts on the secondary head, whatever head the
// run before ended on, and saves as its own head says.
struct RunSequence {
  const char* name;
  std::vector<OperatorHead> heads;
};

class RunSequenceTest : public PhotographTest, public ::testing::WithParamInterface<RunSequence> {};

TEST_P(RunSequenceTest, EachRunSavesAsItsHeadSays) {
  velmora::testing::LoadedLibrary library(velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH));
  ASSERT_TRUE(library.Loaded()) << dlerror();
  int run = 0;
  for (const OperatorHead head : GetParam().heads) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool main = head == OperatorHead::kMain;
    const std::string path = PathOf("run" + std::to_string(run++) + (main ? ".png" : ".bmp"));
    ASSERT_EQ(PhotographWith(library, path, Plan(head)), OperatorOutcome::kShutter);
    if (main) {
      ExpectUprightCroppedPage(path);
    } else {
      // Fault caught: crop and downscale left switched on from a main-head run before.
      ExpectWholeSecondaryFrame(path);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunSequenceTest,
    ::testing::Values(
        RunSequence{"MainThenMain", {OperatorHead::kMain, OperatorHead::kMain}},
        RunSequence{"MainThenSecondary", {OperatorHead::kMain, OperatorHead::kSecondary}},
        RunSequence{"SecondaryThenMain", {OperatorHead::kSecondary, OperatorHead::kMain}}),
    velmora::testing::ParamName());

// A name outside ASCII reaches the file system as the host spelled it, and the extension still
// picks the format (JPEG).
TEST_F(PhotographTest, NonAsciiPathGetsThePicture) {
  velmora::testing::LoadedLibrary library(velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH));
  ASSERT_TRUE(library.Loaded()) << dlerror();
  const std::string path = PathOf("\xe6\x95\xb4\xe9\xa1\xb5 \xe7\x85\xa7\xe7\x89\x87.jpg");
  ASSERT_EQ(PhotographWith(library, path, Plan(OperatorHead::kMain)), OperatorOutcome::kShutter);
  ExpectUprightCroppedPage(path);
  QImage picture;
  EXPECT_TRUE(picture.load(QString::fromStdString(path), "JPEG"));
}

// An empty path and a null one run the dialog and return 0 without writing anywhere; closing the
// window writes nothing either. A run after them still works.
TEST_F(PhotographTest, EmptyNullAndClosedWriteNothing) {
  const fs::path previous = fs::current_path();
  fs::current_path(m_dir.Path());
  velmora::testing::LoadedLibrary library(velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH));
  ASSERT_TRUE(library.Loaded()) << dlerror();
  velmora::tools::ArmAutomatedOperator(Plan(OperatorHead::kMain));
  EXPECT_EQ(Photograph(library, ""), 0);
  EXPECT_EQ(velmora::tools::LastOperatorReport().outcome, OperatorOutcome::kShutter);
  velmora::tools::ArmAutomatedOperator(Plan(OperatorHead::kSecondary));
  EXPECT_EQ(Photograph(library, nullptr), 0);
  EXPECT_EQ(velmora::tools::LastOperatorReport().outcome, OperatorOutcome::kShutter);
  const std::string closed = PathOf("closed.png");
  EXPECT_EQ(PhotographWith(library, closed, Plan(OperatorHead::kMain, OperatorAction::kClose)),
            OperatorOutcome::kClosed);
  EXPECT_TRUE(fs::is_empty(m_dir.Path())) << "a file appeared";

  const std::string taken = PathOf("taken.tif");
  ASSERT_EQ(PhotographWith(library, taken, Plan(OperatorHead::kSecondary)),
            OperatorOutcome::kShutter);
  EXPECT_TRUE(fs::is_regular_file(taken));
  fs::current_path(previous);
}

// Load, photograph, unload, again and again: each load starts afresh, the run's end leaves no
// application object, and unloading leaves no thread behind (under the address sanitizer, no leak
// either). Every
// thread counts, not only the library's own: a worker pool that an image operation on the main
// head's shutter path started (OpenCV's) used to stay after the unload.
TEST_F(PhotographTest, LoadPhotographUnloadCycles) {
  // The thread sanitizer's runtime starts a background thread of its own with the first thread of
  // the process: let that happen before anything is counted.
  std::thread([] {}).join();
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // Counted before each load: reading the last picture back may have started threads of the
    // host's own (Qt's pool, in the Qt this binary links).
    const size_t hostThreads = ProcessThreads().size();
    velmora::testing::LoadedLibrary library(velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH));
    ASSERT_TRUE(library.Loaded()) << dlerror();
    const std::string path = PathOf("cycle" + std::to_string(cycle) + ".png");
    ASSERT_EQ(PhotographWith(library, path, Plan(OperatorHead::kMain)), OperatorOutcome::kShutter);
    // The run has ended all of its threads (the camera's, the detector's worker) by the time
    // photograph returns, not later on their own: a host may unload the library at once, from
    // where no thread can be waited for. (The detector's worker would end by itself only after
    // a second without frames; the bound here is well below that.)
    const std::vector<std::string> running = LibraryThreadsAfter(std::chrono::milliseconds(300));
    EXPECT_TRUE(running.empty()) << "threads outlived the run: " << Joined(running);
    // The application made for the run went with it: the host may make one of its own between runs.
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the application outlived the run";
    library.Unload();
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the application outlived the library";
    const std::vector<std::string> left = ThreadsBeyond(hostThreads, std::chrono::seconds(10));
    EXPECT_TRUE(left.empty()) << "threads outlived the library (the host had " << hostThreads
                              << "): " << Joined(left);
    ExpectUprightCroppedPage(path);
  }
}

}  // namespace
