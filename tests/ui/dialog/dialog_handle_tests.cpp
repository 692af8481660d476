// SPDX-License-Identifier: Apache-2.0
// The dialog handles over a window state of the test's own, as every toolkit's layer gives them
// one: posting (order, wake-ups, what is dropped and never run) and the rules that keep a handle
// off a window or a run that has gone.
//
// Threads: the test's thread plays the GUI thread; the posting case adds threads of its own, all
// joined before it checks.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/preview_surface.h"
#include "param_name.h"
#include "ui/dialog/dialog_window.h"
#include "ui/dialog/window_state.h"

namespace {

namespace ui = velmora::ui;

class FakePreviewSurface final : public ui::PreviewSurface {
 public:
  FakePreviewSurface() : PreviewSurface(4, 3, nullptr) {}
};

// A window with controls 1 (the preview) and 2; records what the handles ask of it.
class FakeWindowState final : public ui::detail::WindowState {
 public:
  FakeWindowState() {
    previewId = 1;
    previewSurface = std::make_shared<FakePreviewSurface>();
  }

  bool window = true;
  std::set<int32_t> controls{1, 2};
  std::vector<int32_t> ends;
  std::vector<std::pair<int32_t, bool>> enables;
  int focusCalls = 0;

  bool HasWindow() const override { return window; }
  bool HasControl(int32_t id) const override { return window && controls.count(id) != 0; }
  void EnableControl(int32_t id, bool enable) override { enables.emplace_back(id, enable); }
  void FocusWindow() override { ++focusCalls; }
  void End(int32_t result) override { ends.push_back(result); }
};

// Counts how many copies of a task's captures are alive, to show a dropped task is destroyed.
struct Alive {
  explicit Alive(std::shared_ptr<int> count) : m_count(std::move(count)) { ++*m_count; }
  Alive(const Alive& other) : m_count(other.m_count) { ++*m_count; }
  Alive& operator=(const Alive&) = delete;
  ~Alive() { --*m_count; }
  std::shared_ptr<int> m_count;
};

TEST(DialogPoster, RunsTasksInPostingOrderWithOneWakeEach) {
  const auto state = std::make_shared<FakeWindowState>();
  int wakes = 0;
  state->post->Open([&] {
    ++wakes;
    return true;
  });
  const ui::DialogPoster poster = state->Handle().Poster();
  std::vector<int> ran;
  EXPECT_TRUE(poster.Post([&] { ran.push_back(1); }));
  EXPECT_TRUE(poster.Post([&] {
    ran.push_back(2);
    // Fault caught: a task taken out only after it ran, so that its own post deadlocks or is lost.
    EXPECT_TRUE(poster.Post([&] { ran.push_back(4); }));
  }));
  EXPECT_TRUE(poster.Post([&] { ran.push_back(3); }));
  EXPECT_TRUE(ran.empty()) << "a post runs nothing on the posting thread";
  EXPECT_TRUE(state->RunPostedTasks());
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(wakes, 4);
  EXPECT_FALSE(state->RunPostedTasks());
}

TEST(DialogPoster, TaskThatThrowsEndsTheRunAsFailedAndTheRestStillRun) {
  const auto state = std::make_shared<FakeWindowState>();
  state->post->Open([] { return true; });
  const ui::DialogPoster poster = state->Handle().Poster();
  bool laterRan = false;
  poster.Post([] { throw std::runtime_error("task"); });
  poster.Post([&] { laterRan = true; });
  state->RunPostedTasks();
  EXPECT_EQ(state->ends, (std::vector<int32_t>{ui::kDialogFailed}));
  EXPECT_TRUE(laterRan);
}

// Ways a task is dropped: Post says so (or, for a task already queued, the close drops it), the
// task never runs, and its captures are destroyed by then.
struct DropCase {
  const char* name;
  bool accepted;  // what Post answers
  std::function<bool(ui::detail::PostTarget&, const std::function<void()>&)> post;
};

const DropCase kDropCases[] = {
    {"DefaultPoster", false,
     [](ui::detail::PostTarget& target, const std::function<void()>& task) {
       target.Open([] { return true; });
       return ui::DialogPoster().Post(task);
     }},
    {"EmptyTask", false,
     [](ui::detail::PostTarget& target, const std::function<void()>&) {
       target.Open([] { return true; });
       return target.Post(nullptr);
     }},
    {"NeverOpened", false,
     [](ui::detail::PostTarget& target, const std::function<void()>& task) {
       return target.Post(task);
     }},
    {"AfterClose", false,
     [](ui::detail::PostTarget& target, const std::function<void()>& task) {
       target.Open([] { return true; });
       target.Close();
       return target.Post(task);
     }},
    {"QueuedWhenClosed", true,
     [](ui::detail::PostTarget& target, const std::function<void()>& task) {
       target.Open([] { return true; });
       const bool accepted = target.Post(task);
       target.Close();
       return accepted;
     }},
    {"WakeFails", false,
     [](ui::detail::PostTarget& target, const std::function<void()>& task) {
       target.Open([] { return false; });
       return target.Post(task);
     }},
    // Fault caught: an exception from the toolkit's wake-up leaving Post (it is noexcept: the
    // process would end), or leaving the task queued though Post said no.
    {"WakeThrows", false,
     [](ui::detail::PostTarget& target, const std::function<void()>& task) {
       target.Open([]() -> bool { throw std::bad_alloc(); });
       return target.Post(task);
     }},
};

class DialogPosterDrops : public ::testing::TestWithParam<DropCase> {};

TEST_P(DialogPosterDrops, TaskNeverRunsAndIsDestroyed) {
  const DropCase& drop = GetParam();
  const auto state = std::make_shared<FakeWindowState>();
  const auto alive = std::make_shared<int>(0);
  bool ran = false;
  {
    const std::function<void()> task = [&ran, guard = Alive(alive)] { ran = true; };
    EXPECT_EQ(drop.post(*state->post, task), drop.accepted);
  }
  state->RunPostedTasks();
  EXPECT_FALSE(ran);
  EXPECT_EQ(*alive, 0) << "the dropped task is still held";
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogPosterDrops, ::testing::ValuesIn(kDropCases),
                         velmora::testing::ParamName());

// Fault caught (under the thread sanitizer, and as a count): a post racing the GUI thread's runs
// and its close, from several threads. Every accepted task runs at most once; none runs after the
// close; every post after it is refused.
TEST(DialogPoster, PostsFromOtherThreadsRaceTheRunsAndTheClose) {
  const auto state = std::make_shared<FakeWindowState>();
  state->post->Open([] { return true; });
  const ui::DialogPoster poster = state->Handle().Poster();
  std::atomic<int> accepted{0};
  std::atomic<bool> closed{false};
  std::atomic<int> refusedAfterClose{0};
  std::atomic<int> acceptedAfterClose{0};
  int ran = 0;  // GUI thread only
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      for (int n = 0; n < 2000; ++n) {
        const bool wasClosed = closed.load();
        if (poster.Post([&ran] { ++ran; })) {
          ++accepted;
          if (wasClosed) {
            ++acceptedAfterClose;
          }
        } else if (wasClosed) {
          ++refusedAfterClose;
        }
      }
    });
  }
  while (accepted.load() < 1000) {
    state->RunPostedTasks();
  }
  state->post->Close();
  closed = true;
  const int ranAtClose = ran;
  for (std::thread& thread : posters) {
    thread.join();
  }
  EXPECT_FALSE(state->RunPostedTasks());
  EXPECT_EQ(ran, ranAtClose);
  EXPECT_LE(ran, accepted.load());
  EXPECT_EQ(acceptedAfterClose.load(), 0);
}

TEST(DialogHandles, ReachOnlyControlsAndAWindowThatExist) {
  const auto state = std::make_shared<FakeWindowState>();
  ui::DialogWindow window = state->Handle();
  ui::DialogControl preview = window.Control(1);
  ui::DialogControl button = window.Control(2);
  EXPECT_TRUE(window.IsWindow());
  EXPECT_TRUE(preview.IsWindow());
  EXPECT_FALSE(window.Control(3).IsWindow()) << "an unknown id gives an unbound handle";
  EXPECT_EQ(preview.Surface(), state->previewSurface);
  EXPECT_EQ(button.Surface(), nullptr) << "only the preview control has a surface";
  button.EnableWindow(false);
  window.Control(3).EnableWindow(true);
  window.SetFocus();
  window.EndDialog(ui::kDialogOk);
  EXPECT_EQ(state->enables, (std::vector<std::pair<int32_t, bool>>{{2, false}}));
  EXPECT_EQ(state->focusCalls, 1);
  EXPECT_EQ(state->ends, (std::vector<int32_t>{ui::kDialogOk}));

  // The window has gone, the run not yet: nothing reaches the toolkit.
  state->window = false;
  EXPECT_FALSE(window.IsWindow());
  EXPECT_FALSE(button.IsWindow());
  EXPECT_EQ(preview.Surface(), nullptr);
  EXPECT_FALSE(window.Control(2).IsWindow());
  button.EnableWindow(true);
  window.SetFocus();
  window.EndDialog(ui::kDialogCancel);
  EXPECT_EQ(state->enables.size(), 1u);
  EXPECT_EQ(state->focusCalls, 1);
  EXPECT_EQ(state->ends.size(), 1u);
}

// Fault caught: a handle kept after its run that still reaches the run's state (a use after free
// under the address sanitizer) or hands out a poster that takes tasks.
TEST(DialogHandles, KeptAfterTheRunAreInert) {
  auto state = std::make_shared<FakeWindowState>();
  state->post->Open([] { return true; });
  ui::DialogWindow window = state->Handle();
  ui::DialogControl preview = window.Control(1);
  const ui::DialogPoster keptPoster = window.Poster();
  state->post->Close();  // as each toolkit closes it when its window goes
  state.reset();
  EXPECT_FALSE(window.IsWindow());
  EXPECT_FALSE(preview.IsWindow());
  EXPECT_EQ(preview.Surface(), nullptr);
  EXPECT_FALSE(window.Control(1).IsWindow());
  preview.EnableWindow(false);
  window.SetFocus();
  window.EndDialog(ui::kDialogOk);
  EXPECT_FALSE(keptPoster.Post([] {}));
  EXPECT_FALSE(window.Poster().Post([] {}));
}

}  // namespace
