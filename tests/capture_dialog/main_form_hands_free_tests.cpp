// SPDX-License-Identifier: Apache-2.0
// The capture dialog against the scripted camera (main_form_fixture.h): hands-free capture, and on
// Linux a screenshot of the dialog on the main head.
#include <gtest/gtest.h>

#if VELMORA_TEST_QT_DIALOG
#include <QColor>
#include <QImage>
#include <QWidget>

#include "build_tree_path.h"
#include "dialog_driver_qt.h"
#endif
#include <atomic>

#include "main_form_fixture.h"

namespace velmora {
namespace {

using namespace main_form_testing;

// --- Hands-free capture ------------------------------------------------------------------------

std::atomic<uint32_t> g_fakeTick{0};
uint32_t FakeTick() {
  return g_fakeTick.load();
}

// How a run with AutoCapture=1000 goes on once the count shows on the main head. The tick only
// moves when the case moves it, so the count's progress is the case's own.
enum class HandsFreeEnding {
  kStillLongEnough,
  kShutterDuringCount,
  kCloseDuringCount,
  kSecondary,
  kStartedOnMain,  // StartHead=main: no click, the count runs from the first report
};

struct HandsFreeCase {
  const char* name;
  HandsFreeEnding ending;
  int32_t result;
  bool picture;
};

const HandsFreeCase kHandsFreeCases[] = {
    {"StillLongEnoughTakesThePicture", HandsFreeEnding::kStillLongEnough, ui::kDialogOk, true},
    {"ShutterStillWorksDuringTheCount", HandsFreeEnding::kShutterDuringCount, ui::kDialogOk, true},
    {"CloseDuringTheCountWritesNothing", HandsFreeEnding::kCloseDuringCount, ui::kDialogCancel,
     false},
    {"SecondaryHeadNeverTriggers", HandsFreeEnding::kSecondary, ui::kDialogCancel, false},
    {"StartedOnTheMainHeadCountsFromTheFirstReport", HandsFreeEnding::kStartedOnMain, ui::kDialogOk,
     true},
};

class HandsFreeCases : public MainFormTest, public ::testing::WithParamInterface<HandsFreeCase> {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    g_fakeTick = 5000000;
    platform::SetTickSourceForTesting(&FakeTick);
  }
  void TearDown() override {
    MainFormTest::TearDown();
    platform::SetTickSourceForTesting(nullptr);
  }
  bool CountShows(int32_t remaining) const {
    return m_form->m_preview.Message() ==
           resources::FormatMessageText(resources::kAutoCaptureMessage, remaining);
  }
};

TEST_P(HandsFreeCases, CountsOnTheMainHeadAndEndsAsTheShutterDoes) {
  const HandsFreeCase& c = GetParam();
  const bool startOnMain = c.ending == HandsFreeEnding::kStartedOnMain;
  std::ofstream(m_directory.Path() / "velmora.ini") << "[capture]\nAutoCapture=1000\n"
                                                    << (startOnMain ? "StartHead=main\n" : "");
  m_camera.SetStreamFrame(DocumentFrame());
  m_camera.SetSnapshotFrame(DocumentFrame());
  m_camera.SetStreaming(true, std::chrono::milliseconds(2));
  int64_t mark = 0;
  RunScript script;
  if (!startOnMain) {
    script.WaitUntil([&] { return m_camera.FramesDelivered() > 3; }, "the secondary head streams");
    script.Do([] { ClickControl(IDC_MAIN_HEAD); });
  }
  script.WaitUntil([&] { return CountShows(1000); }, "the count shows");
  switch (c.ending) {
    case HandsFreeEnding::kStartedOnMain:
    case HandsFreeEnding::kStillLongEnough:
      script.Do([] { g_fakeTick += 400; });
      script.WaitUntil([&] { return CountShows(600); }, "the count goes down");
      // The next report finds the page still for 1000 ms and ends the run by itself.
      script.Do([] { g_fakeTick += 600; });
      break;
    case HandsFreeEnding::kShutterDuringCount:
      script.Do([] { ClickControl(IDC_SHUTTER); });
      break;
    case HandsFreeEnding::kCloseDuringCount:
      script.Do([] { CloseBox(); });
      break;
    case HandsFreeEnding::kSecondary:
      script.Do([&] {
        ClickControl(IDC_SECONDARY_HEAD);
        g_fakeTick += 5000;
        mark = m_camera.FramesDelivered();
      });
      script.WaitUntil([&] { return m_camera.FramesDelivered() > mark + 20; },
                       "the secondary head streams on");
      script.Do([&] {
        EXPECT_TRUE(DialogRunning());
        CloseBox();
      });
      break;
  }
  EXPECT_EQ(Run(script), c.result);
  // The teardown is the shutter's or the close command's, with exactly one snapshot for a picture.
  int snapshots = 0;
  for (const auto& call : m_camera.Calls()) {
    snapshots += call.text.rfind("TakeSnapshot(", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(snapshots, c.picture ? 1 : 0);
  EXPECT_EQ(m_camera.ObjectsAlive(), 0);
  EXPECT_EQ(fs::exists(PhotoPath()), c.picture);
  if (c.picture) {
    const cv::Mat saved = ReadSaved(PhotoPath());
    EXPECT_FALSE(saved.empty());
    EXPECT_LT(saved.cols, 800);  // deskewed and cropped as the main head's shutter does
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, HandsFreeCases, ::testing::ValuesIn(kHandsFreeCases),
                         velmora::testing::ParamName());

#if VELMORA_TEST_QT_DIALOG
// --- Screenshot --------------------------------------------------------------------------------

// The dialog on the main head with frames and the quadrilateral, saved as a test artefact.
TEST_F(MainFormTest, ScreenshotOnTheMainHead) {
  m_camera.SetStreamFrame(DocumentFrame());
  m_camera.SetStreaming(true, std::chrono::milliseconds(5));
  uint64_t presented = 0;
  QImage shot;
  RunScript script;
  script.Do([] { ClickControl(IDC_MAIN_HEAD); });
  script.WaitUntil([&] { return QuadReported(*m_form); }, "a rectangle is reported");
  script.Do([&] {
    TypeKey(Key::kF12);
    presented = m_form->m_previewCtrl.Surface()->PresentCount();
  });
  script.WaitUntil([&] { return m_form->m_previewCtrl.Surface()->PresentCount() > presented + 2; },
                   "frames with the quadrilateral are presented");
  script.Do([&] { shot = testing::RunningDialog()->grab().toImage(); });
  script.Do([] { CloseBox(); });
  EXPECT_EQ(Run(script), ui::kDialogCancel);

  ASSERT_FALSE(shot.isNull());
  const fs::path artefacts = testing::BuildTreePath(VELMORA_TEST_ARTEFACT_DIR);
  fs::create_directories(artefacts);
  const fs::path file = artefacts / "capture_dialog_main_head.png";
  ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
  // The preview control shows the letterboxed picture: grey bars above and below, the drawn
  // quadrilateral in its colour inside.
  const QRect client = QRect(15, 8, 430, 502);
  EXPECT_EQ(shot.pixelColor(client.left() + 215, client.top() + 40), QColor(120, 120, 120));
  int quadPixels = 0;
  for (int y = client.top(); y <= client.bottom(); ++y) {
    for (int x = client.left(); x <= client.right(); ++x) {
      if (shot.pixelColor(x, y) == QColor(41, 224, 224)) {
        ++quadPixels;
      }
    }
  }
  EXPECT_GT(quadPixels, 400) << "no quadrilateral in " << file;
}
#endif

}  // namespace
}  // namespace velmora
