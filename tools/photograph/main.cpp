// velmora-photograph: a minimal host for trying the capture dialog. It calls photograph() once with
// OUTPUT and reports whether a picture was written there.
//
//   velmora-photograph OUTPUT
//   velmora-photograph --screenshot SHOT.png [--main-head] [--after-ms N] OUTPUT
//
// With --screenshot it grabs the screen once the dialog has shown frames for N ms (default 2500),
// after switching to the main head if asked, then presses the shutter. Run it under Xvfb (see
// scripts/screenshot.sh) to picture the dialog as a real X server shows it.
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "velmora/velmora.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: velmora-photograph [--screenshot SHOT.png [--main-head] [--after-ms N]] "
               "OUTPUT\n");
  return 2;
}

QDialog* OpenDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

void ClickButton(QDialog* dialog, const char* captionUtf8) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == QString::fromUtf8(captionUtf8)) {
      button->click();
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::string screenshot;
  bool mainHead = false;
  int afterMs = 2500;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (arg == "--main-head") {
      mainHead = true;
    } else if (arg == "--after-ms" && i + 1 < argc) {
      afterMs = std::atoi(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
      output = arg;
    } else {
      return Usage();
    }
  }
  if (output.empty()) {
    return Usage();
  }

  if (screenshot.empty()) {
    // A host without Qt of its own: the library brings up what it needs.
    photograph(output.c_str(), 0);
  } else {
    QApplication app(argc, argv);
    int step = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QDialog* dialog = OpenDialog();
      if (dialog == nullptr) {
        return;
      }
      if (step == 0) {
        if (mainHead) {
          ClickButton(dialog, "切换至主头");
        }
        step = 1;
        QTimer::singleShot(afterMs, [&] {
          if (QDialog* shown = OpenDialog()) {
            const QPixmap shot = shown->screen()->grabWindow(0);
            if (!shot.save(QString::fromStdString(screenshot))) {
              std::fprintf(stderr, "velmora-photograph: cannot write %s\n", screenshot.c_str());
            }
            ClickButton(shown, "拍    照");
          }
        });
      }
    });
    driver.start(50);
    photograph(output.c_str(), 0);
  }

  std::error_code error;
  if (!std::filesystem::is_regular_file(output, error)) {
    std::fprintf(stderr, "velmora-photograph: no picture was written to %s\n", output.c_str());
    return 1;
  }
  std::printf("%s\n", output.c_str());
  return 0;
}
