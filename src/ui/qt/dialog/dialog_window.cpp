// SPDX-License-Identifier: Apache-2.0
#include "ui/dialog/dialog_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QFrame>
#include <QHideEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "ui/dialog/gui_application.h"
#include "ui/dialog/window_state.h"
#include "ui/qt/dialog/broken_pipe_guard.h"
#include "ui/qt/drawing/preview_surface.h"

namespace velmora::ui {

namespace {

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Virtual-key code of a Qt key, for the keys a dialog's pre-translation may look at; 0 otherwise.
uint32_t VirtualKeyOf(int key) {
  switch (key) {
    case Qt::Key_Left:
      return kVirtualKeyLeft;
    case Qt::Key_Up:
      return kVirtualKeyUp;
    case Qt::Key_Right:
      return kVirtualKeyRight;
    case Qt::Key_Down:
      return kVirtualKeyDown;
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Shift:
      return 0x10;
    case Qt::Key_Control:
      return 0x11;
    case Qt::Key_Alt:
      return 0x12;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_PageUp:
      return 0x21;
    case Qt::Key_PageDown:
      return 0x22;
    case Qt::Key_End:
      return 0x23;
    case Qt::Key_Home:
      return 0x24;
    case Qt::Key_Insert:
      return 0x2D;
    case Qt::Key_Delete:
      return 0x2E;
    default:
      break;
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    return static_cast<uint32_t>(0x30 + (key - Qt::Key_0));
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    return static_cast<uint32_t>(0x41 + (key - Qt::Key_A));
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
    return static_cast<uint32_t>(0x70 + (key - Qt::Key_F1));
  }
  return 0;
}

// The static control that shows the live picture. It owns the drawing surface the frame thread
// presents into; each presented picture is painted by the next paint event.
//
// Threads: constructed, painted and destroyed on the GUI thread. The surface's repaint request runs
// on the frame thread and only posts to this widget; Detach in the destructor waits for a Present
// in progress, so no request touches the widget after it starts to go away.
class PreviewControl final : public QFrame {
 public:
  PreviewControl(QWidget* parent, QString caption) : QFrame(parent), m_caption(std::move(caption)) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    m_surface = std::make_shared<QtPreviewSurface>(0, 0, [this] { RequestRepaint(); });
  }

  ~PreviewControl() override { m_surface->Detach(); }

  std::shared_ptr<QtPreviewSurface> Surface() const { return m_surface; }

 protected:
  // No exception may leave an event handler: Qt's dialog loop is not made for one (the dialog's
  // destructor then uses the loop that the exception unwound). A paint that runs out of memory
  // draws nothing.
  void resizeEvent(QResizeEvent* event) override {
    try {
      QFrame::resizeEvent(event);
      m_surface->SetClientSize(contentsRect().width(), contentsRect().height());
    } catch (...) {
    }
  }

  void paintEvent(QPaintEvent* event) override {
    try {
      QFrame::paintEvent(event);
      QPainter painter(this);
      const QRect client = contentsRect();
      painter.setClipRect(client);
      const QImage image = m_surface->LatestImage();
      if (image.isNull()) {
        painter.drawText(client, Qt::AlignCenter, m_caption);
      } else {
        painter.drawImage(client.topLeft(), image);
      }
    } catch (...) {
    }
  }

 private:
  // Frame thread. One queued update at a time; update() coalesces the rest.
  void RequestRepaint() {
    if (m_repaintPending.exchange(true, std::memory_order_acq_rel)) {
      return;
    }
    try {
      QMetaObject::invokeMethod(
          this,
          [this] {
            m_repaintPending.store(false, std::memory_order_release);
            try {
              update();
            } catch (...) {
            }
          },
          Qt::QueuedConnection);
    } catch (...) {
      m_repaintPending.store(false, std::memory_order_release);
    }
  }

  QString m_caption;
  std::atomic<bool> m_repaintPending{false};
  std::shared_ptr<QtPreviewSurface> m_surface;
};

class ModalDialogWindow;

// What the handles of a run reach; owned by RunModalDialog for the run's duration. The dialog
// pointer is cleared before the window is destroyed.
//
// Threads: GUI thread (the posters reach only `post`).
class QtWindowState final : public detail::WindowState {
 public:
  QPointer<QDialog> dialog;
  std::map<int32_t, QPointer<QWidget>> controls;
  bool ended = false;
  int32_t result = kDialogCancel;

  QWidget* ControlWidget(int32_t id) const {
    const auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second.data();
  }

  bool HasWindow() const override { return dialog != nullptr; }
  bool HasControl(int32_t id) const override { return ControlWidget(id) != nullptr; }
  void EnableControl(int32_t id, bool enable) override { ControlWidget(id)->setEnabled(enable); }
  void FocusWindow() override { dialog->setFocus(Qt::OtherFocusReason); }
  void End(int32_t value) override;
};

class ModalDialogWindow final : public QDialog {
 public:
  ModalDialogWindow(const resources::DialogTemplate& dialog, const DialogMessageMap& messages,
                    std::shared_ptr<QtWindowState> state)
      : QDialog(nullptr, WindowFlags(dialog)), m_messages(messages), m_state(std::move(state)) {
    setObjectName(QStringLiteral("dialog_%1").arg(dialog.id));
    setWindowTitle(ToQString(dialog.caption));
    const QString family = ToQString(dialog.fontName);
    QFont::insertSubstitutions(
        family, {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                 QStringLiteral("DejaVu Sans")});
    QFont font(family);
    // The template's point size at 96 pixels per inch, as the dialog's font height is computed.
    font.setPixelSize(resources::MulDiv(dialog.fontPoints, 96, 72));
    setFont(font);
    const int width = resources::DialogUnitsToPixelsX(dialog, dialog.width);
    const int height = resources::DialogUnitsToPixelsY(dialog, dialog.height);
    if (dialog.fixedSize) {
      setFixedSize(width, height);
    } else {
      resize(width, height);
    }
    setSizeGripEnabled(false);

    QWidget* previous = nullptr;
    for (const resources::ControlTemplate& control : dialog.controls) {
      QWidget* widget = MakeControl(control);
      const resources::PixelRect rect = resources::ControlPixelRect(dialog, control);
      widget->setGeometry(rect.left, rect.top, rect.width, rect.height);
      widget->setObjectName(QStringLiteral("control_%1").arg(control.id));
      widget->setProperty("controlId", control.id);
      widget->setEnabled(!control.startsDisabled);
      widget->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::NoFocus);
      if (control.tabStop) {
        if (previous != nullptr) {
          QWidget::setTabOrder(previous, widget);
        }
        previous = widget;
      }
      m_state->controls.emplace(control.id, widget);
      if (m_firstTabStop == nullptr && control.tabStop) {
        m_firstTabStop = widget;
      }
    }
    // Pre-translation sees what goes to the dialog and to each of its controls; the application's
    // quit is seen as well.
    installEventFilter(this);
    QCoreApplication::instance()->installEventFilter(&m_quitWatch);
    for (QWidget* child : findChildren<QWidget*>()) {
      child->installEventFilter(this);
    }
    // A post wakes the window with a queued call (Qt drops it if the window goes first), which
    // runs every task queued by then.
    m_state->post->Open([this] {
      return QMetaObject::invokeMethod(
          this, [this] { m_state->RunPostedTasks(); }, Qt::QueuedConnection);
    });
  }

  // Stop order: 1. posts are refused from here on (a post under way finishes first) and the tasks
  // still queued are dropped; 2. the QObject goes, and with it every wake-up still queued for it.
  ~ModalDialogWindow() override { m_state->post->Close(); }

  QWidget* FirstTabStop() const { return m_firstTabStop; }

  // Shows the window modally and runs a loop of this window's own until the run ends (EndDialog,
  // the window hidden by anyone, or the application's exit). Not QDialog::exec: its loop is known
  // to the dialog only through a pointer, which an exception thrown inside the loop leaves behind,
  // and the dialog's destructor then ends that loop that no longer exists.
  void RunModal() {
    QEventLoop loop;
    m_loop = &loop;
    setWindowModality(Qt::ApplicationModal);
    show();
    struct LoopScope {
      ModalDialogWindow& window;
      ~LoopScope() { window.m_loop = nullptr; }
    } scope{*this};
    if (isVisible()) {
      loop.exec(QEventLoop::DialogExec);
    }
  }

  void End(int32_t result) {
    m_state->ended = true;
    m_state->result = result;
    done(result);
    QuitLoop();
  }

 protected:
  // Hidden by anyone (not by the window system, which hides a minimised window): the run ends.
  void hideEvent(QHideEvent* event) override {
    QDialog::hideEvent(event);
    if (!event->spontaneous()) {
      QuitLoop();
    }
  }

  // The close box and the system menu's close command go to the close handler; only EndDialog ends
  // the run. While the application quits, the window lets itself be closed: Qt cancels the quit
  // when a window refuses.
  void closeEvent(QCloseEvent* event) override {
    if (m_quitting) {
      if (!m_state->ended) {
        EndForQuit();
      }
      event->accept();
      return;
    }
    event->ignore();
    m_state->Dispatch([this] {
      if (m_messages.onClose) {
        m_messages.onClose();
      } else {
        End(kDialogCancel);
      }
    });
  }

  // The cancel command (Escape).
  void reject() override {
    m_state->Dispatch([this] {
      if (m_messages.onCancel) {
        m_messages.onCancel();
      } else {
        End(kDialogCancel);
      }
    });
  }

  // Nothing confirms the dialog but its own handlers.
  void accept() override {}

  void keyPressEvent(QKeyEvent* event) override {
    // No default button: Enter does nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      event->accept();
      return;
    }
    QDialog::keyPressEvent(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
      return false;
    }
    // A key event travels from the focus widget up through its parents while nobody accepts it; the
    // message is pre-translated once, where it is first delivered.
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || (target != this && !isAncestorOf(target))) {
      target = this;
    }
    if (watched != target) {
      return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Held keys repeat key-downs only, as the keyboard reports them to a dialog.
    if (event->type() == QEvent::KeyRelease && key->isAutoRepeat()) {
      return false;
    }
    if (!m_messages.preTranslateMessage) {
      return false;
    }
    WindowMessage message;
    const bool pressed = event->type() == QEvent::KeyPress;
    // Alt held (or Alt itself): a system key. On its release Qt no longer reports the modifier.
    const bool systemKey = (key->modifiers() & Qt::AltModifier) != 0 || key->key() == Qt::Key_Alt;
    if (systemKey) {
      message.message = pressed ? kMessageSysKeyDown : kMessageSysKeyUp;
    } else {
      message.message = pressed ? kMessageKeyDown : kMessageKeyUp;
    }
    message.virtualKey = VirtualKeyOf(key->key());
    message.autoRepeat = key->isAutoRepeat();
    message.controlId = target == this ? 0 : target->property("controlId").toInt();
    int32_t consumed = 0;
    m_state->Dispatch([&] { consumed = m_messages.preTranslateMessage(message); });
    return consumed != 0;
  }

 private:
  void QuitLoop() {
    if (m_loop != nullptr) {
      m_loop->quit();
    }
  }

  // Sees the application's events (an application-wide filter sees every object's events; only the
  // quit is looked at here, so keys are not pre-translated twice).
  class QuitWatch final : public QObject {
   public:
    explicit QuitWatch(ModalDialogWindow& window) : m_window(window) {}

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        m_window.OnApplicationQuit();
      }
      return false;
    }

   private:
    ModalDialogWindow& m_window;
  };

  // The host quits its application (a session time-out, a signal handler): the run ends through
  // the close handler, as the close box ends it, and the quit goes on.
  void OnApplicationQuit() {
    m_quitting = true;
    if (!m_state->ended) {
      EndForQuit();
    }
  }

  void EndForQuit() {
    m_state->Dispatch([this] {
      if (m_messages.onClose) {
        m_messages.onClose();
      }
    });
    if (!m_state->ended) {
      End(kDialogCancel);  // a close handler that did not end the run cannot hold the quit up
    }
  }

  static Qt::WindowFlags WindowFlags(const resources::DialogTemplate& dialog) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (dialog.closeBox) {
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if (dialog.minimiseBox) {
      flags |= Qt::WindowMinimizeButtonHint;
    }
    if (dialog.maximiseBox) {
      flags |= Qt::WindowMaximizeButtonHint;
    }
    if (dialog.fixedSize) {
      flags |= Qt::MSWindowsFixedSizeDialogHint;
    }
    return flags;
  }

  QWidget* MakeControl(const resources::ControlTemplate& control) {
    const QString caption = ToQString(control.caption);
    if (control.kind == resources::ControlKind::kPushButton) {
      auto* button = new QPushButton(caption, this);
      button->setAutoDefault(false);
      button->setDefault(control.defaultButton);
      const int32_t id = control.id;
      QObject::connect(button, &QPushButton::clicked, this, [this, id] { OnClicked(id); });
      return button;
    }
    auto* preview = new PreviewControl(this, caption);
    if (!m_state->previewSurface) {
      m_state->previewSurface = preview->Surface();
      m_state->previewId = control.id;
    }
    return preview;
  }

  void OnClicked(int32_t id) {
    for (const DialogMessageMap::Command& command : m_messages.commands) {
      if (command.controlId == id && command.handler) {
        m_state->Dispatch(command.handler);
        return;
      }
    }
  }

  const DialogMessageMap& m_messages;
  std::shared_ptr<QtWindowState> m_state;
  QWidget* m_firstTabStop = nullptr;
  bool m_quitting = false;       // the application's quit was seen
  QEventLoop* m_loop = nullptr;  // the run's loop, while RunModal runs it
  QuitWatch m_quitWatch{*this};
};

void QtWindowState::End(int32_t value) {
  if (auto* window = static_cast<ModalDialogWindow*>(dialog.data())) {
    window->End(value);
  }
}

}  // namespace

int32_t RunModalDialog(const resources::DialogTemplate& dialog, const DialogMessageMap& messages) {
  try {
    if (!GuiApplicationUsable()) {
      return kDialogFailed;
    }
    // A display server that goes away during the run ends the run, not the host.
    const BrokenPipeGuard pipeGuard;
    // Stop order at the end of the run: 1. the window is destroyed (its preview control detaches
    // the surface, waiting for a Present in progress); 2. the state goes, so handles kept by the
    // handlers turn inert.
    auto state = std::make_shared<QtWindowState>();
    int32_t result = kDialogFailed;
    {
      ModalDialogWindow window(dialog, messages, state);
      state->dialog = &window;
      int32_t initResult = 1;
      if (messages.onInitDialog) {
        state->Dispatch([&] { initResult = messages.onInitDialog(state->Handle()); });
      }
      if (!state->ended) {
        if (initResult != 0 && window.FirstTabStop() != nullptr) {
          window.FirstTabStop()->setFocus(Qt::TabFocusReason);
        }
        window.RunModal();
      }
      result = state->ended ? state->result : kDialogCancel;
      state->dialog = nullptr;
    }
    GuiApplication::QueueReleaseBehindRun();
    return result;
  } catch (...) {
    return kDialogFailed;
  }
}

}  // namespace velmora::ui
