// SPDX-License-Identifier: Apache-2.0
// The handle types of dialog_window.h, over any toolkit's WindowState (window_state.h).
#include "ui/dialog/dialog_window.h"

#include <utility>

#include "ui/dialog/window_state.h"

namespace velmora::ui {

namespace detail {

// A non-empty m_wake is what marks the target as open: Post and TakeNext both test it under the
// mutex.
void PostTarget::Open(Wake wake) {
  MutexLock lock(m_mutex);
  m_wake = std::move(wake);
}

void PostTarget::Close() noexcept {
  Wake wake;  // destroyed outside the lock
  {
    MutexLock lock(m_mutex);
    // Taking the wake-up first makes later Post calls fail, so the loop below drains a queue that
    // no longer grows.
    wake.swap(m_wake);
  }
  // Each dropped task is destroyed outside the lock: its captures may post as they go.
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(m_mutex);
      if (m_tasks.empty()) {
        return;
      }
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
  }
}

bool PostTarget::Post(std::function<void()> task) noexcept {
  // An empty task is refused because TakeNext uses an empty function to say there is nothing to
  // run.
  if (!task) {
    return false;
  }
  std::function<void()> refused;  // a task the wake-up failed for, destroyed outside the lock
  try {
    MutexLock lock(m_mutex);
    if (!m_wake) {
      return false;
    }
    // Queued before the wake-up, so a failed allocation never leaves a wake-up without its task.
    m_tasks.push_back(std::move(task));  // may throw (no memory): the task is dropped
    bool woken = false;
    try {
      // Called with m_mutex held, so Close cannot finish removing the wake-up until this call
      // returns. An exception counts as not woken.
      woken = m_wake();
    } catch (...) {
    }
    if (!woken) {
      // The lock has been held since the push, so the last entry is still this task, and false
      // means it will not run.
      refused = std::move(m_tasks.back());
      m_tasks.pop_back();
    }
    return woken;
  } catch (...) {
    return false;
  }
}

// Hands out one task per call, oldest first, for the caller to run after the lock is released.
// Once Close has taken m_wake, tasks still queued are withheld.
std::function<void()> PostTarget::TakeNext() {
  MutexLock lock(m_mutex);
  if (!m_wake || m_tasks.empty()) {
    return {};
  }
  std::function<void()> task = std::move(m_tasks.front());
  m_tasks.pop_front();
  return task;
}

}  // namespace detail

bool DialogControl::IsWindow() const {
  // The locked pointer keeps the state alive until the call returns; the other handle methods rely
  // on the same pattern.
  const auto state = m_window.lock();
  return state && state->HasControl(m_id);
}

void DialogControl::EnableWindow(bool enable) {
  const auto state = m_window.lock();
  if (state && state->HasControl(m_id)) {
    state->EnableControl(m_id, enable);
  }
}

std::shared_ptr<PreviewSurface> DialogControl::Surface() const {
  const auto state = m_window.lock();
  // Only the control whose id matches previewId gets the surface.
  if (!state || state->previewId != m_id || !state->HasControl(m_id)) {
    return nullptr;
  }
  return state->previewSurface;
}

bool DialogPoster::Post(std::function<void()> task) const noexcept {
  return m_target && m_target->Post(std::move(task));
}

bool DialogWindow::IsWindow() const {
  const auto state = m_window.lock();
  return state && state->HasWindow();
}

DialogControl DialogWindow::Control(int32_t id) const {
  const auto state = m_window.lock();
  if (!state || !state->HasControl(id)) {
    return DialogControl();
  }
  return DialogControl(m_window, id);
}

void DialogWindow::EndDialog(int32_t result) {
  const auto state = m_window.lock();
  // A live state may no longer have a window, so both are checked.
  if (state && state->HasWindow()) {
    state->End(result);
  }
}

void DialogWindow::SetFocus() {
  const auto state = m_window.lock();
  if (state && state->HasWindow()) {
    state->FocusWindow();
  }
}

DialogPoster DialogWindow::Poster() const {
  const auto state = m_window.lock();
  // The poster shares the PostTarget, not the window state, so keeping one does not by itself hold
  // the state. Whether a task is accepted is decided at each Post.
  return state ? DialogPoster(state->post) : DialogPoster();
}

}  // namespace velmora::ui
