// SPDX-License-Identifier: Apache-2.0
// photograph() through the shared library's exports, with the picture coming from the real
// uvcvideo driver and the rig's two heads: the library is loaded with dlopen as a host loads it,
// the automated operator works the dialog (offscreen Qt), and the saved file is read back. Runs
// in the guest of scripts/real-drivers.sh, like real_drivers_tests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <string>

#include "automated_operator.h"
#include "build_tree_path.h"
#include "loaded_library.h"
#include "rig_camera.h"
#include "temporary_directory.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using tools::OperatorAction;
using tools::OperatorHead;
using tools::OperatorOutcome;
using tools::OperatorPlan;
using PhotographFunction = int32_t (*)(const char* path, int32_t reserved);

OperatorOutcome PhotographWith(const LoadedLibrary& library, const std::string& path,
                               OperatorHead head) {
  OperatorPlan plan;
  plan.head = head;
  plan.action = OperatorAction::kShutter;
  plan.timeoutMs = 90000;  // the main head's 1600 × 1200 frames come at about 10 a second here
  tools::ArmAutomatedOperator(plan);
  const auto photograph = library.FunctionNamed<PhotographFunction>("photograph");
  EXPECT_NE(photograph, nullptr);
  if (photograph != nullptr) {
    EXPECT_EQ(photograph(path.c_str(), 0), 0);
  }
  return tools::LastOperatorReport().outcome;
}

// Share of pixels darker than the page within rows [top, bottom) of a grey picture.
double DarkShare(const QImage& grey, int top, int bottom) {
  int64_t dark = 0;
  for (int y = top; y < bottom; ++y) {
    const uchar* row = grey.constScanLine(y);
    for (int x = 0; x < grey.width(); ++x) {
      dark += row[x] < 128;
    }
  }
  return static_cast<double>(dark) / (static_cast<double>(bottom - top) * grey.width());
}

class RealPhotograph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(fs::exists("/sys/devices/platform/vhci_hcd.0/attach"))
        << "no USB/IP virtual host controller: this suite runs in the guest of "
           "scripts/real-drivers.sh";
  }
  std::string PathOf(const std::string& name) const { return (m_dir.Path() / name).string(); }
  // The picture as the rig's output folder keeps it, for a person to look at.
  static void Keep(const std::string& path) {
    if (const char* out = std::getenv("VELMORA_REAL_DRIVERS_OUT")) {
      std::error_code error;
      fs::copy_file(path, fs::path(out) / fs::path(path).filename(),
                    fs::copy_options::overwrite_existing, error);
    }
  }

  TemporaryDirectory m_dir;
};

// The main head's shutter saves the page on the desk upright and cropped: the page's own shape
// (turned 10 degrees on the desk, 960 × 660 of the 1600 × 1200 frame, so about 480 × 330 after
// the scale to 800 × 600), bright, with its title along the top.
TEST_F(RealPhotograph, MainHeadSavesTheUprightCropOfTheDocument) {
  RigCamera main(MainHead());
  RigCamera secondary(SecondaryHead());
  ASSERT_FALSE(main.Node().empty());
  ASSERT_FALSE(secondary.Node().empty());
  LoadedLibrary library(velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH));
  ASSERT_TRUE(library.Loaded()) << dlerror();
  const std::string path = PathOf("main-head.png");
  ASSERT_EQ(PhotographWith(library, path, OperatorHead::kMain), OperatorOutcome::kShutter);
  Keep(path);
  const QImage grey =
      QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_Grayscale8);
  ASSERT_FALSE(grey.isNull()) << "no picture at " << path;
  EXPECT_NEAR(grey.width(), 480, 40);
  EXPECT_NEAR(grey.height(), 330, 35);
  const int band = grey.height() / 4;
  // The title: about 12 % of the top quarter is dark; the bottom quarter is plain page.
  EXPECT_GT(DarkShare(grey, 0, band), 0.05) << "no title at the top: the crop is not upright";
  EXPECT_LT(DarkShare(grey, grey.height() - band, grey.height()), 0.03)
      << "dark at the bottom: the crop is upside down or misses the page";
  // A crop left turned, or beside the page, shows the desk in its corners.
  const int side = 12;
  for (const QPoint corner :
       {QPoint(0, 0), QPoint(grey.width() - side, 0), QPoint(0, grey.height() - side),
        QPoint(grey.width() - side, grey.height() - side)}) {
    int bright = 0;
    for (int y = corner.y(); y < corner.y() + side; ++y) {
      for (int x = corner.x(); x < corner.x() + side; ++x) {
        bright += grey.constScanLine(y)[x] > 128;
      }
    }
    EXPECT_GT(bright, side * side * 8 / 10)
        << "desk in the corner at " << corner.x() << "," << corner.y();
  }
}

// With the main head unplugged, the next photograph opens on the secondary head alone and saves
// its whole frame.
TEST_F(RealPhotograph, OpensWithoutAHeadThatWasUnplugged) {
  RigCamera secondary(SecondaryHead());
  ASSERT_FALSE(secondary.Node().empty());
  {
    RigCamera main(MainHead());
    ASSERT_FALSE(main.Node().empty());
    ASSERT_TRUE(main.Unplug());
  }
  LoadedLibrary library(velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH));
  ASSERT_TRUE(library.Loaded()) << dlerror();
  const std::string path = PathOf("secondary-head.bmp");
  ASSERT_EQ(PhotographWith(library, path, OperatorHead::kSecondary), OperatorOutcome::kShutter);
  Keep(path);
  const QImage picture(QString::fromStdString(path));
  ASSERT_FALSE(picture.isNull()) << "no picture at " << path;
  EXPECT_EQ(picture.width(), 800);
  EXPECT_EQ(picture.height(), 600);
}

}  // namespace
}  // namespace velmora::testing
