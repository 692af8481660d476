// SPDX-License-Identifier: Apache-2.0
// Drives a modal dialog run from inside its own event loop: a script of actions and waits, armed
// before the run starts, plus helpers that click, type and close like the operator does. The
// interface names no toolkit: on Linux the driver works the Qt dialog layer through Qt's events
// (dialog_driver_qt.cpp); where the build has no dialog layer that shows windows (Windows until
// its dialog comes), the dialog core runs on a scripted dialog layer of the tests' own
// (scripted_dialog.cpp), which implements both the layer and this driver.
//
// Threads: everything here runs on the thread of the modal run, inside it, except Arm (before the
// run, on the same thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// The keys the tests press.
enum class Key {
  kLeft,
  kRight,
  kUp,
  kDown,
  kF10,
  kF11,
  kF12,
  kA,
  kSpace,
  kEscape,
  kReturn,
  kEnter,
  kAlt
};

// Keys held with another (flags).
inline constexpr unsigned kNoModifier = 0;
inline constexpr unsigned kAltHeld = 1;
inline constexpr unsigned kShiftHeld = 2;

enum class KeyAction { kPress, kRelease };

// Whether a dialog run is open and shows its window.
bool DialogRunning();
// Whether control `id` of the running dialog exists and takes input.
bool ControlEnabled(int32_t id);
// A left click (press and release) in the middle of control `id`; a disabled control ignores it.
void ClickControl(int32_t id);
// A key event delivered where the keyboard would deliver it: the focus control of the running
// dialog, or the dialog itself; `modifiers` are the keys held with it.
void SendKey(Key key, KeyAction action = KeyAction::kPress, bool autoRepeat = false,
             unsigned modifiers = kNoModifier);
// Presses and releases a key.
void TypeKey(Key key);
// The window's close box.
void CloseBox();
// Whether the keyboard focus is on the dialog window itself (not on one of its controls).
bool DialogHasFocus();
// Ends the run the way the toolkit itself can, without any command of the dialog's.
void EndRunWithoutCommand();

class RunScript {
 public:
  using Clock = std::chrono::steady_clock;

  RunScript();
  ~RunScript();
  RunScript(const RunScript&) = delete;
  RunScript& operator=(const RunScript&) = delete;

  RunScript& Do(std::function<void()> action);
  // Waits (polling, without blocking the event loop) until `condition` holds. On timeout the
  // failure is recorded and the run is closed.
  RunScript& WaitUntil(std::function<bool()> condition, std::string what,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Schedules the script to start once the next modal run's event loop runs. Call before DoModal.
  void Arm();

  const std::vector<std::string>& Failures() const { return m_failures; }
  bool Finished() const { return m_next >= m_steps.size(); }

  // The next step, or one check of the condition it waits for: true when it ran an action or its
  // condition held, false when it waits on. For the driver's event loop.
  bool RunStep();

 private:
  struct Step {
    std::function<void()> action;
    std::function<bool()> condition;
    std::string what;
    std::chrono::milliseconds timeout{0};
  };
  struct Context;  // the toolkit's part: the Qt driver's timers

  void RunNext();
  void Abort(const std::string& why);

  std::unique_ptr<Context> m_context;
  std::vector<Step> m_steps;
  size_t m_next = 0;
  Clock::time_point m_deadline;
  bool m_waiting = false;
  std::vector<std::string> m_failures;
};

}  // namespace velmora::testing
