#include "dialog_driver.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

namespace velmora::testing {

QDialog* RunningDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog != nullptr && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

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
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(control, &release);
}

void SendKey(int qtKey, QEvent::Type type, bool autoRepeat, Qt::KeyboardModifiers modifiers) {
  QDialog* dialog = RunningDialog();
  if (dialog == nullptr) {
    return;
  }
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr || (target != dialog && !dialog->isAncestorOf(target))) {
    target = dialog;
  }
  QKeyEvent event(type, qtKey, modifiers, QString(), autoRepeat);
  QApplication::sendEvent(target, &event);
}

void TypeKey(int qtKey) {
  SendKey(qtKey, QEvent::KeyPress);
  SendKey(qtKey, QEvent::KeyRelease);
}

void CloseBox() {
  if (QDialog* dialog = RunningDialog()) {
    dialog->close();
  }
}

RunScript& RunScript::Do(std::function<void()> action) {
  m_steps.push_back(Step{std::move(action), nullptr, {}, {}});
  return *this;
}

RunScript& RunScript::WaitUntil(std::function<bool()> condition, std::string what,
                                std::chrono::milliseconds timeout) {
  m_steps.push_back(Step{nullptr, std::move(condition), std::move(what), timeout});
  return *this;
}

void RunScript::Arm() {
  m_next = 0;
  m_waiting = false;
  QTimer::singleShot(0, m_context.get(), [this] { RunNext(); });
}

void RunScript::RunNext() {
  while (m_next < m_steps.size()) {
    Step& step = m_steps[m_next];
    if (step.action) {
      ++m_next;
      step.action();
      // Let the actions' posted work (repaints, focus changes) run before the next step.
      QTimer::singleShot(0, m_context.get(), [this] { RunNext(); });
      return;
    }
    if (!m_waiting) {
      m_waiting = true;
      m_deadline = Clock::now() + step.timeout;
    }
    if (step.condition()) {
      m_waiting = false;
      ++m_next;
      continue;
    }
    if (Clock::now() >= m_deadline) {
      Abort("timed out waiting until " + step.what);
      return;
    }
    QTimer::singleShot(2, m_context.get(), [this] { RunNext(); });
    return;
  }
}

void RunScript::Abort(const std::string& why) {
  m_failures.push_back(why);
  m_next = m_steps.size();
  CloseBox();
  if (QDialog* dialog = RunningDialog()) {
    dialog->done(-1);
  }
}

}  // namespace velmora::testing
