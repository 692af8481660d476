// SPDX-License-Identifier: Apache-2.0
// The script of a run, the same for every driver; each driver schedules its steps in its own event
// loop.
#include "dialog_driver.h"

#include <utility>

namespace velmora::testing {

RunScript& RunScript::Do(std::function<void()> action) {
  m_steps.push_back(Step{std::move(action), nullptr, {}, {}});
  return *this;
}

RunScript& RunScript::WaitUntil(std::function<bool()> condition, std::string what,
                                std::chrono::milliseconds timeout) {
  m_steps.push_back(Step{nullptr, std::move(condition), std::move(what), timeout});
  return *this;
}

bool RunScript::RunStep() {
  if (Finished()) {
    return false;
  }
  Step& step = m_steps[m_next];
  if (step.action) {
    ++m_next;
    step.action();
    return true;
  }
  if (!m_waiting) {
    m_waiting = true;
    m_deadline = Clock::now() + step.timeout;
  }
  if (step.condition()) {
    m_waiting = false;
    ++m_next;
    return true;
  }
  if (Clock::now() >= m_deadline) {
    Abort("timed out waiting until " + step.what);
    return true;
  }
  return false;
}

void RunScript::Abort(const std::string& why) {
  m_failures.push_back(why);
  m_next = m_steps.size();
  CloseBox();
  if (DialogRunning()) {
    EndRunWithoutCommand();
  }
}

}  // namespace velmora::testing
