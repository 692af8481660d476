// SPDX-License-Identifier: Apache-2.0
#include "automated_operator.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace velmora::tools {

namespace {

// The captions a person reads on the buttons.
const char* const kMainHeadCaption = "切换至主头";
const char* const kShutterCaption = "拍    照";

// The preview draws the document's outline in RGB(41, 224, 224); scaled pictures blend its edges.
constexpr int kOutlineRed = 41;
constexpr int kOutlineGreenBlue = 224;
constexpr int kOutlineTolerance = 24;
// A page outline around a few hundred preview pixels, at two pixels' width; stray pixels of that
// colour in a picture stay far below this.
constexpr int32_t kOutlineShownPixels = 400;
// A live picture: more distinct colours than a window of buttons and a grey preview area has.
constexpr size_t kLiveColours = 48;
constexpr int kPollMs = 50;
constexpr int kLookEveryMs = 150;

std::mutex g_mutex;  // guards g_plan, g_report and g_currentRun
std::optional<OperatorPlan> g_plan;
OperatorReport g_report;
// The run that reports: a newer plan retires the runs before it, which then say nothing more.
uint64_t g_currentRun = 0;

bool IsCurrent(uint64_t run) {
  const std::lock_guard lock(g_mutex);
  return run == g_currentRun;
}

void Report(uint64_t run, const OperatorReport& report) {
  const std::lock_guard lock(g_mutex);
  if (run == g_currentRun) {
    g_report = report;
  }
}

QDialog* VisibleDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

QPushButton* ButtonCaptioned(QDialog* dialog, const char* captionUtf8) {
  const QString caption = QString::fromUtf8(captionUtf8);
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == caption) {
      return button;
    }
  }
  return nullptr;
}

// The window as the screen shows it; where there is no screen to read back (the offscreen
// platform), as the window paints itself.
QImage LookAt(QDialog* dialog) {
  QScreen* screen = dialog->screen();
  if (screen != nullptr && QGuiApplication::platformName() != QStringLiteral("offscreen")) {
    const QRect frame = dialog->frameGeometry();
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (!shot.isNull()) {
      return shot.toImage();
    }
  }
  return dialog->grab().toImage();
}

size_t LiveColours(const QImage& image) {
  std::set<QRgb> colours;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); y += 3) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); x += 3) {
      const int r = qRed(row[x]);
      const int g = qGreen(row[x]);
      const int b = qBlue(row[x]);
      if (std::max({r, g, b}) - std::min({r, g, b}) > 24) {  // greys are the window's own
        colours.insert(qRgb(r & 0xF0, g & 0xF0, b & 0xF0));
      }
    }
  }
  return colours.size();
}

// One run of the operator; it lives as a child of the application and deletes itself when done.
class OperatorRun final : public QObject {
 public:
  OperatorRun(OperatorPlan plan, uint64_t run)
      : QObject(QCoreApplication::instance()), m_plan(std::move(plan)), m_run(run) {
    m_sinceStart.start();
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    m_timer.start(kPollMs);
    Report(m_run, m_report);
  }

 private:
  enum class Stage { kWaitDialog, kWaitPicture, kDone };

  void Poll() {
    if (!IsCurrent(m_run)) {
      m_timer.stop();
      deleteLater();
      return;
    }
    m_report.elapsedMs = static_cast<int32_t>(m_sinceStart.elapsed());
    QDialog* dialog = VisibleDialog();
    if (dialog == nullptr) {
      if (m_stage != Stage::kWaitDialog) {
        Finish(m_report.outcome);  // the run ended without us
      } else if (m_report.elapsedMs > m_plan.timeoutMs) {
        Finish(OperatorOutcome::kTimedOut);
      }
      return;
    }
    if (m_stage == Stage::kWaitDialog) {
      m_report.dialogSeen = true;
      if (m_plan.head == OperatorHead::kMain) {
        if (QPushButton* button = ButtonCaptioned(dialog, kMainHeadCaption);
            button != nullptr && button->isEnabled()) {
          button->click();
        }
      }
      m_stage = Stage::kWaitPicture;
      m_sinceLook.start();
      Report(m_run, m_report);
      return;
    }
    if (m_stage != Stage::kWaitPicture) {
      return;
    }
    if (m_report.elapsedMs > m_plan.timeoutMs) {
      m_stage = Stage::kDone;
      m_report.outcome = OperatorOutcome::kTimedOut;
      Report(m_run, m_report);
      dialog->close();
      return;
    }
    if (m_sinceLook.elapsed() < kLookEveryMs) {
      return;
    }
    m_sinceLook.restart();
    const QImage look = LookAt(dialog);
    m_report.outlinePixels = CountOutlinePixels(look);
    const bool ready = m_plan.head == OperatorHead::kMain
                           ? m_report.outlinePixels >= kOutlineShownPixels
                           : LiveColours(look) >= kLiveColours;
    // Seen twice in a row, so that a picture left over from the other head does not count.
    m_readyLooks = ready ? m_readyLooks + 1 : 0;
    if (m_readyLooks < 2) {
      Report(m_run, m_report);
      return;
    }
    if (!m_plan.screenshotPath.empty()) {
      m_report.screenshotWritten = look.save(QString::fromStdString(m_plan.screenshotPath));
    }
    m_stage = Stage::kDone;
    if (m_plan.action == OperatorAction::kHold) {
      m_report.outcome = OperatorOutcome::kHeld;
      Report(m_run, m_report);
      if (m_plan.onHeld) {
        m_plan.onHeld();
      }
      return;
    }
    if (m_plan.action == OperatorAction::kClose) {
      m_report.outcome = OperatorOutcome::kClosed;
      Report(m_run, m_report);
      dialog->close();
      return;
    }
    QPushButton* shutter = ButtonCaptioned(dialog, kShutterCaption);
    m_report.outcome = OperatorOutcome::kShutter;
    Report(m_run, m_report);
    if (shutter != nullptr && shutter->isEnabled()) {
      if (m_plan.beforeShutter) {
        m_plan.beforeShutter();
      }
      shutter->click();
    } else {
      m_report.outcome = OperatorOutcome::kTimedOut;
      Report(m_run, m_report);
      dialog->close();
    }
  }

  void Finish(OperatorOutcome outcome) {
    m_report.outcome = outcome;
    Report(m_run, m_report);
    m_timer.stop();
    deleteLater();
  }

  OperatorPlan m_plan;
  uint64_t m_run;
  OperatorReport m_report;
  Stage m_stage = Stage::kWaitDialog;
  int m_readyLooks = 0;
  QElapsedTimer m_sinceStart;
  QElapsedTimer m_sinceLook;
  QTimer m_timer;
};

// Starts the armed plan, if any, with the application that exists now.
void StartArmedPlan() {
  std::optional<OperatorPlan> plan;
  uint64_t run = 0;
  {
    const std::lock_guard lock(g_mutex);
    if (!g_plan || QCoreApplication::instance() == nullptr) {
      return;
    }
    plan.swap(g_plan);
    run = ++g_currentRun;
  }
  // Inside the application's constructor the GUI is not up yet: begin once the loop runs.
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [plan = *plan, run] { new OperatorRun(plan, run); });
}

}  // namespace

int32_t CountOutlinePixels(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int32_t count = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      count += std::abs(qRed(row[x]) - kOutlineRed) <= kOutlineTolerance &&
               std::abs(qGreen(row[x]) - kOutlineGreenBlue) <= kOutlineTolerance &&
               std::abs(qBlue(row[x]) - kOutlineGreenBlue) <= kOutlineTolerance;
    }
  }
  return count;
}

void ArmAutomatedOperator(const OperatorPlan& plan) {
  static const bool registered = [] {
    // Called from the constructor of every application made from now on.
    qAddPreRoutine(&StartArmedPlan);
    return true;
  }();
  static_cast<void>(registered);
  {
    const std::lock_guard lock(g_mutex);
    g_plan = plan;
    g_report = OperatorReport{};
    ++g_currentRun;  // retires the runs of earlier plans
  }
  if (QCoreApplication::instance() != nullptr) {
    StartArmedPlan();
  }
}

OperatorReport LastOperatorReport() {
  const std::lock_guard lock(g_mutex);
  return g_report;
}

}  // namespace velmora::tools
