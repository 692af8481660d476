// Drives a modal dialog run from inside its own event loop: a script of actions and waits, armed
// before the run starts, plus helpers that click, type and close like the operator does.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// The visible dialog of the run under way, or nullptr.
QDialog* RunningDialog();
// Control `id` of the running dialog, or nullptr.
QWidget* ControlOf(int32_t id);
// A left click (press and release) in the middle of control `id`; a disabled control ignores it.
void ClickControl(int32_t id);
// A key event delivered where the keyboard would deliver it: the focus widget of the running
// dialog, or the dialog itself; `modifiers` are the keys held with it.
void SendKey(int qtKey, QEvent::Type type = QEvent::KeyPress, bool autoRepeat = false,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Presses and releases a key.
void TypeKey(int qtKey);
// The window's close box.
void CloseBox();

class RunScript {
 public:
  using Clock = std::chrono::steady_clock;

  RunScript& Do(std::function<void()> action);
  // Waits (polling, without blocking the event loop) until `condition` holds. On timeout the
  // failure is recorded and the run is closed.
  RunScript& WaitUntil(std::function<bool()> condition, std::string what,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Schedules the script to start once the next modal run's event loop runs. Call before DoModal.
  void Arm();

  const std::vector<std::string>& Failures() const { return m_failures; }
  bool Finished() const { return m_next >= m_steps.size(); }

 private:
  struct Step {
    std::function<void()> action;
    std::function<bool()> condition;
    std::string what;
    std::chrono::milliseconds timeout{0};
  };

  void RunNext();
  void Abort(const std::string& why);

  // Context of the script's timers: pending ones die with the script.
  std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
  std::vector<Step> m_steps;
  size_t m_next = 0;
  Clock::time_point m_deadline;
  bool m_waiting = false;
  std::vector<std::string> m_failures;
};

}  // namespace velmora::testing
