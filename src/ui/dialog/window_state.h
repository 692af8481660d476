// SPDX-License-Identifier: Apache-2.0
// What a toolkit's dialog layer implements beneath the handle types of dialog_window.h. The
// handles' own rules live once, in dialog_window.cpp: a handle reaches its run's WindowState
// through a weak pointer and is inert once the state is gone; a control's operations need the
// control to exist; the window's operations need the window to exist; posts go through the run's
// PostTarget. A toolkit derives its state from WindowState, answers the few questions below about
// its window, opens the post target once its window exists and closes it as the window goes, and
// runs its own modal loop.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "core/thread_annotations.h"
#include "ui/dialog/dialog_window.h"

namespace velmora::ui::detail {

// The run's window as posted tasks reach it: a queue of tasks, open while the window exists. A
// task posted while it is open waits in the queue and the GUI thread is woken to run it; a task
// posted while it is closed, or still queued when it closes, is dropped without running.
//
// Threads: Post from any thread; Open, Close and RunPosted on the GUI thread.
// Guards: m_mutex guards m_wake (empty while closed) and m_tasks. Close waits for a post under way,
// so no wake-up starts once Close has returned.
class PostTarget {
 public:
  // Asks the GUI thread to run the queued tasks soon (a window message, a queued call); false when
  // it cannot be asked. Called on the posting thread with the target's lock held: it may post,
  // never wait or reach the target.
  using Wake = std::function<bool()>;

  PostTarget() = default;
  PostTarget(const PostTarget&) = delete;
  PostTarget& operator=(const PostTarget&) = delete;

  // Takes posts from here on, waking the GUI thread with `wake` for each.
  void Open(Wake wake) VELMORA_EXCLUDES(m_mutex);
  // Refuses posts from here on; the tasks still queued are dropped (destroyed outside the lock).
  void Close() noexcept VELMORA_EXCLUDES(m_mutex);
  // Never throws. False when the task was dropped: closed, no memory, or no wake-up to be had.
  bool Post(std::function<void()> task) noexcept VELMORA_EXCLUDES(m_mutex);
  // Runs the queued tasks in posting order through `run`, until none is left or the target is
  // closed; each is taken out before it runs, so that it may post again. True when one ran.
  template <typename Run>
  bool RunPosted(Run&& run) VELMORA_EXCLUDES(m_mutex) {
    bool ran = false;
    while (std::function<void()> task = TakeNext()) {
      ran = true;
      run(task);
    }
    return ran;
  }

 private:
  // The first queued task, taken out; empty when there is none or the target is closed.
  std::function<void()> TakeNext() VELMORA_EXCLUDES(m_mutex);

  Mutex m_mutex;
  Wake m_wake VELMORA_GUARDED_BY(m_mutex);
  std::deque<std::function<void()>> m_tasks VELMORA_GUARDED_BY(m_mutex);
};

// What the handles of one run reach, made by the toolkit's RunModalDialog and owned by it through
// a shared_ptr for the run's duration: when it goes, every handle the run gave out turns inert.
//
// Threads: the GUI thread, all of it. Only `post` is reached from other threads, through the
// posters, which share it (it outlives the state when a poster is kept).
// Guards: none of its own; PostTarget guards itself.
class WindowState : public std::enable_shared_from_this<WindowState> {
 public:
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;
  virtual ~WindowState() = default;

  // Whether the run's window exists.
  virtual bool HasWindow() const = 0;
  // Whether the run's window exists and has a control of this id.
  virtual bool HasControl(int32_t id) const = 0;
  // Only for a control HasControl finds.
  virtual void EnableControl(int32_t id, bool enable) = 0;
  // Gives the keyboard focus to the window itself; only while HasWindow.
  virtual void FocusWindow() = 0;
  // Ends the run with `result` once the current handler returns. May come from Dispatch after the
  // window has gone; it then only records the result.
  virtual void End(int32_t result) = 0;

  // The handle of the run's window, for the init handler.
  DialogWindow Handle() { return DialogWindow(weak_from_this()); }

  // Runs a handler; an exception ends the run as failed instead of unwinding through the toolkit.
  template <typename Handler>
  void Dispatch(Handler&& handler) {
    try {
      handler();
    } catch (...) {
      End(kDialogFailed);
    }
  }

  // Runs the tasks posted so far, each as a handler; true when one ran.
  bool RunPostedTasks() {
    return post->RunPosted([this](const std::function<void()>& task) { Dispatch(task); });
  }

  // The preview control (the template's first static control), set while the window is built:
  // its id and its drawing surface.
  int32_t previewId = 0;
  std::shared_ptr<PreviewSurface> previewSurface;
  // The posters' way to the window; opened and closed by the toolkit.
  const std::shared_ptr<PostTarget> post = std::make_shared<PostTarget>();

 protected:
  WindowState() = default;
};

}  // namespace velmora::ui::detail
