// SPDX-License-Identifier: Apache-2.0
// The dialog driver over the Qt dialog layer: Qt's own mouse and key events, sent to the widgets.
#include "dialog_driver_qt.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

namespace velmora::testing {

// Looks through the top-level widgets afresh on each call and keeps no pointer, so a caller sees
// nullptr as soon as the dialog is hidden.
QDialog* RunningDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog != nullptr && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

// Finds the widget by object name, at any depth below the dialog: id 7 is looked up as
// "control_7", so the dialog layer must name its controls that way.
QWidget* ControlOf(int32_t id) {
  QDialog* dialog = RunningDialog();
  return dialog == nullptr ? nullptr
                           : dialog->findChild<QWidget*>(QStringLiteral("control_%1").arg(id));
}

void ClickControl(int32_t id) {
  QWidget* control = ControlOf(id);
  if (control == nullptr) {
    return;
  }
  const QPointF local = QRectF(control->rect()).center();
  const QPointF global = control->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(control, &press);
  // Qt's buttons argument is the state after the event: the left button caused the release but is
  // no longer held, hence NoButton.
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(control, &release);
}

namespace {

int QtKey(Key key) {
  switch (key) {
    case Key::kLeft:
      return Qt::Key_Left;
    case Key::kRight:
      return Qt::Key_Right;
    case Key::kUp:
      return Qt::Key_Up;
    case Key::kDown:
      return Qt::Key_Down;
    case Key::kF10:
      return Qt::Key_F10;
    case Key::kF11:
      return Qt::Key_F11;
    case Key::kF12:
      return Qt::Key_F12;
    case Key::kA:
      return Qt::Key_A;
    case Key::kSpace:
      return Qt::Key_Space;
    case Key::kEscape:
      return Qt::Key_Escape;
    case Key::kReturn:
      return Qt::Key_Return;
    case Key::kEnter:
      return Qt::Key_Enter;
    case Key::kAlt:
      return Qt::Key_Alt;
  }
  return 0;
}

}  // namespace

bool DialogRunning() {
  return RunningDialog() != nullptr;
}

bool ControlEnabled(int32_t id) {
  QWidget* control = ControlOf(id);
  return control != nullptr && control->isEnabled();
}

void SendKey(Key key, KeyAction action, bool autoRepeat, unsigned modifiers) {
  QDialog* dialog = RunningDialog();
  if (dialog == nullptr) {
    return;
  }
  QWidget* target = QApplication::focusWidget();
  // The focus may be nowhere or in another window; the key then goes to the dialog. isAncestorOf
  // does not count a widget as its own ancestor, so the dialog is compared separately.
  if (target == nullptr || (target != dialog && !dialog->isAncestorOf(target))) {
    target = dialog;
  }
  Qt::KeyboardModifiers qtModifiers = Qt::NoModifier;
  if ((modifiers & kAltHeld) != 0) {
    qtModifiers |= Qt::AltModifier;
  }
  if ((modifiers & kShiftHeld) != 0) {
    qtModifiers |= Qt::ShiftModifier;
  }
  QKeyEvent event(action == KeyAction::kPress ? QEvent::KeyPress : QEvent::KeyRelease, QtKey(key),
                  qtModifiers, QString(), autoRepeat);
  QApplication::sendEvent(target, &event);
}

void TypeKey(Key key) {
  SendKey(key, KeyAction::kPress);
  SendKey(key, KeyAction::kRelease);
}

bool DialogHasFocus() {
  return QApplication::focusWidget() == RunningDialog();
}

// Ends the run with result 0 and sends no close event, unlike CloseBox, whose close() lets the
// dialog handle or refuse one.
void EndRunWithoutCommand() {
  if (QDialog* dialog = RunningDialog()) {
    dialog->done(0);
  }
}

void CloseBox() {
  if (QDialog* dialog = RunningDialog()) {
    dialog->close();
  }
}

// Its QObject is the context of each single-shot timer, so a lambda holding `this` cannot fire
// once the script is destroyed.
struct RunScript::Context {
  // Pending timers die with the script.
  QObject timers;
};

// Constructor and destructor are defined here because unique_ptr needs the complete Context.
RunScript::RunScript() : m_context(std::make_unique<Context>()) {}
RunScript::~RunScript() = default;

// Rewinds to the first step but keeps failures already recorded.
void RunScript::Arm() {
  m_next = 0;
  m_waiting = false;
  QTimer::singleShot(0, &m_context->timers, [this] { RunNext(); });
}

void RunScript::RunNext() {
  while (!Finished()) {
    // Read before RunStep, which moves m_next on, possibly past the last step.
    const bool action = static_cast<bool>(m_steps[m_next].action);
    if (!RunStep()) {
      // Returning to the event loop between checks lets the dialog work towards the condition; a
      // condition that holds goes straight on to the next step.
      QTimer::singleShot(2, &m_context->timers, [this] { RunNext(); });
      return;
    }
    if (action) {
      // Let the action's posted work (repaints, focus changes) run before the next step.
      QTimer::singleShot(0, &m_context->timers, [this] { RunNext(); });
      return;
    }
  }
}

}  // namespace velmora::testing
