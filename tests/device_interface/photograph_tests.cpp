// photograph() end to end through the shared library, as a host calls it: the dialog runs on the
// simulated two-head camera, a driver clicks its buttons from inside the modal loop, and the
// picture must be at the path (or not) when the call returns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "param_name.h"
#include "velmora/velmora.h"

namespace {

const QString kMainHeadCaption = QString::fromUtf8("切换至主头");
const QString kShutterCaption = QString::fromUtf8("拍    照");

QApplication& Application() {
  static int argc = 1;
  static char name[] = "photograph_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("VELMORA_CAMERA", "simulated", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

QDialog* OpenDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

QPushButton* Button(QDialog* dialog, const QString& caption) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == caption) {
      return button;
    }
  }
  return nullptr;
}

// What the driver does once the dialog is up. Each step runs when its time since the dialog opened
// has come; the timer checks every 20 ms from inside the modal loop.
struct Step {
  int atMs;
  std::function<void(QDialog*)> action;
};

// Runs photograph(path) while the steps are played against the dialog. Returns false when the
// dialog never appeared or a step could not run (the dialog is then closed so the call returns).
bool PhotographWith(const std::string& path, std::vector<Step> steps) {
  Application();
  bool ok = true;
  QElapsedTimer sinceOpen;
  size_t next = 0;
  QTimer driver;
  QElapsedTimer sinceStart;
  sinceStart.start();
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QDialog* dialog = OpenDialog();
    if (dialog == nullptr) {
      if (!sinceOpen.isValid() && sinceStart.elapsed() > 20000) {
        ok = false;  // never appeared; nothing to close
        driver.stop();
      }
      return;
    }
    if (!sinceOpen.isValid()) {
      sinceOpen.start();
    }
    if (next < steps.size() && sinceOpen.elapsed() >= steps[next].atMs) {
      steps[next++].action(dialog);
    }
    if (sinceOpen.elapsed() > 20000) {
      ok = false;
      dialog->close();
    }
  });
  driver.start(20);
  EXPECT_EQ(photograph(path.c_str(), 0), 0);
  driver.stop();
  return ok && next == steps.size();
}

void Click(QDialog* dialog, const QString& caption) {
  QPushButton* button = Button(dialog, caption);
  ASSERT_NE(button, nullptr) << caption.toStdString();
  button->click();
}

class PhotographTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("velmora-photograph-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::filesystem::path m_dir;
};

// The operator switches to the main head, waits for the outline, and presses the shutter: the
// picture is cropped to the page (smaller than 800 × 600) and mostly bright page.
TEST_F(PhotographTest, ShutterOnMainHeadSavesTheCroppedDocument) {
  const std::string path = (m_dir / "page.png").string();
  ASSERT_TRUE(PhotographWith(path, {{200, [](QDialog* d) { Click(d, kMainHeadCaption); }},
                                    {2500, [](QDialog* d) { Click(d, kShutterCaption); }}}));
  const cv::Mat picture = cv::imread(path, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(picture.empty()) << "no picture at " << path;
  EXPECT_LT(picture.cols, 800);
  EXPECT_LT(picture.rows, 600);
  EXPECT_GT(picture.cols, 300);
  EXPECT_GT(picture.rows, 200);
  // Upright and cropped to the page: the bright page covers most of the picture.
  cv::Mat bright;
  cv::threshold(picture, bright, 128, 255, cv::THRESH_BINARY);
  EXPECT_GT(cv::countNonZero(bright), picture.total() * 6 / 10);
}

// On the secondary head the snapshot is saved as it comes: 800 × 600. The extension picks JPEG,
// and a name outside ASCII reaches the file system as the host spelled it.
TEST_F(PhotographTest, ShutterOnSecondaryHeadSavesTheWholeFrame) {
  const std::string path =
      (m_dir / "\xe6\x95\xb4\xe9\xa1\xb5 \xe7\x85\xa7\xe7\x89\x87.jpg").string();
  ASSERT_TRUE(PhotographWith(path, {{500, [](QDialog* d) { Click(d, kShutterCaption); }}}));
  const cv::Mat picture = cv::imread(path);
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(picture.cols, 800);
  EXPECT_EQ(picture.rows, 600);
}

// Closing the window ends the call without a picture; a second call after it works again.
TEST_F(PhotographTest, CloseWritesNothingAndTheNextCallStillWorks) {
  const std::string closed = (m_dir / "closed.bmp").string();
  ASSERT_TRUE(PhotographWith(closed, {{300, [](QDialog* d) { d->close(); }}}));
  EXPECT_FALSE(std::filesystem::exists(closed));

  const std::string taken = (m_dir / "taken.bmp").string();
  ASSERT_TRUE(PhotographWith(taken, {{300, [](QDialog* d) { Click(d, kShutterCaption); }}}));
  EXPECT_TRUE(std::filesystem::exists(taken));
}

// A null path is an empty path: the dialog runs and the call returns 0 without writing anywhere.
TEST_F(PhotographTest, NullPathRunsTheDialogAndReturnsZero) {
  Application();
  QTimer::singleShot(300, [] {
    if (QDialog* dialog = OpenDialog()) {
      Click(dialog, kShutterCaption);
    }
  });
  EXPECT_EQ(photograph(nullptr, 0), 0);
}

}  // namespace
