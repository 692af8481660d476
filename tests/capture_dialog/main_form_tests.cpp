// SPDX-License-Identifier: Apache-2.0
// The capture dialog against the scripted camera (main_form_fixture.h): the window as the template
// describes it, start-up and the head roles, the settings and options files' values, and the
// dialog without video.
#include <gtest/gtest.h>

#if VELMORA_TEST_QT_DIALOG
#include <QDialog>
#include <QPushButton>

#include "dialog_driver_qt.h"
#endif
#include "main_form_fixture.h"

namespace velmora {
namespace {

using namespace main_form_testing;

// --- The window as the template describes it ---------------------------------------------------

TEST(DialogTemplate, DialogUnitsConvertAsMulDivRounds) {
  EXPECT_EQ(resources::MulDiv(288, 6, 4), 432);
  EXPECT_EQ(resources::MulDiv(310, 13, 8), 504);  // 503.75
  EXPECT_EQ(resources::MulDiv(9, 6, 4), 14);      // 13.5 rounds away from zero
  EXPECT_EQ(resources::MulDiv(-9, 6, 4), -14);
  EXPECT_EQ(resources::MulDiv(4, 13, 8), 7);  // 6.5
  EXPECT_EQ(resources::MulDiv(1, 1, 0), -1);
  EXPECT_EQ(resources::MulDiv(0x7FFFFFFF, 4, 1), -1);
}

#if VELMORA_TEST_QT_DIALOG
TEST_F(MainFormTest, WindowFollowsTemplate2000) {
  RunScript script;
  script.Do([&] {
    QDialog* dialog = testing::RunningDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Dialog"));
    EXPECT_EQ(dialog->size(), QSize(867, 518));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);

    QWidget* preview = testing::ControlOf(IDC_PREVIEW);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->geometry(), QRect(14, 7, 432, 504));
    EXPECT_EQ(preview->contentsRect().size(), QSize(430, 502));
    const auto surface = m_form->m_previewCtrl.Surface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->ClientWidth(), 430);
    EXPECT_EQ(surface->ClientHeight(), 502);
    EXPECT_EQ(m_form->m_preview.m_targetWindow.Load(), surface);
    EXPECT_EQ(m_form->m_capture.previewWindow, surface.get());

    struct ButtonCase {
      int32_t id;
      const char16_t* caption;
      QRect geometry;
      bool enabled;
    };
    const ButtonCase buttons[] = {
        {IDC_MAIN_HEAD, u"切换至主头", QRect(498, 114, 143, 93), true},
        {IDC_SHUTTER, u"拍    照", QRect(555, 258, 218, 93), true},
        {IDC_SECONDARY_HEAD, u"切换至副头", QRect(689, 114, 140, 93), false},
    };
    QWidget* previous = nullptr;
    for (const ButtonCase& expected : buttons) {
      auto* button = qobject_cast<QPushButton*>(testing::ControlOf(expected.id));
      ASSERT_NE(button, nullptr) << expected.id;
      EXPECT_EQ(button->text(), QString::fromUtf16(expected.caption)) << expected.id;
      EXPECT_EQ(button->geometry(), expected.geometry) << expected.id;
      EXPECT_EQ(button->isEnabled(), expected.enabled) << expected.id;
      EXPECT_FALSE(button->isDefault()) << expected.id;
      EXPECT_FALSE(button->autoDefault()) << expected.id;
      EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus) << expected.id;
      if (previous != nullptr) {
        EXPECT_EQ(previous->nextInFocusChain(), button) << expected.id;
      }
      previous = button;
    }
  });
  script.Do([] { CloseBox(); });
  EXPECT_EQ(Run(script), ui::kDialogCancel);
  // The run's window is gone: the handles kept by the form turn inert.
  EXPECT_FALSE(m_form->m_mainHeadButton.IsWindow());
  EXPECT_EQ(m_form->m_previewCtrl.Surface(), nullptr);
  EXPECT_FALSE(m_form->m_preview.m_targetWindow.Load()->IsAlive());
}
#endif

// --- Start-up and the head roles ---------------------------------------------------------------

struct StartupCase {
  const char* name;
  std::vector<std::u16string> devices;
  std::vector<int32_t> failingNames;
  std::vector<int32_t> startResults;
  int32_t mainHead;
  int32_t secondaryHead;
  std::u16string started;  // name given to SelectDevice
  std::vector<std::string> starts;
};

const StartupCase kStartupCases[] = {
    {"SecondaryThenMain",
     {kSecondaryName, kMainName},
     {},
     {},
     1,
     0,
     kSecondaryName,
     {"StartStream(800,600,MJPG)"}},
    {"HigherMainIndexWins",
     {kMainName, kSecondaryName, kMainOtherVendor},
     {},
     {},
     2,
     1,
     kSecondaryName,
     {"StartStream(800,600,MJPG)"}},
    {"LowerCaseOrMissingMarkerTakesNoRole",
     {u"USB Camera (vid_2e53&pid_4c6b)", u"USB Camera (PID_4C6B)", u"USB Camera (VID_2E53)",
      kSecondaryName},
     {},
     {},
     0,
     3,
     kSecondaryName,
     {"StartStream(800,600,MJPG)"}},
    // No device: both roles stay 0 and the name of device 0 comes back empty.
    {"NoDevices", {}, {}, {}, 0, 0, u"", {"StartStream(800,600,MJPG)"}},
    {"OnlyDeviceTwoMatches",
     {kUnknownName, kUnknownName, kMainName},
     {},
     {},
     2,
     0,
     kUnknownName,
     {"StartStream(800,600,MJPG)"}},
    {"FailingDisplayNameTakesNoRole",
     {kMainName, kSecondaryName},
     {1},
     {},
     0,
     0,
     kMainName,
     {"StartStream(800,600,MJPG)"}},
    {"MjpgRefused",
     {kSecondaryName, kMainName},
     {},
     {-1},
     1,
     0,
     kSecondaryName,
     {"StartStream(800,600,MJPG)", "StartStream(800,600,YUY2)"}},
    // Only the first result selects the retry; a refused retry is left as it is.
    {"BothRefused",
     {kSecondaryName, kMainName},
     {},
     {-1, -1},
     1,
     0,
     kSecondaryName,
     {"StartStream(800,600,MJPG)", "StartStream(800,600,YUY2)"}},
};

class StartupCases : public MainFormTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupCases, AssignsRolesAndStartsTheSecondaryHead) {
  const StartupCase& c = GetParam();
  m_camera.SetDeviceNames(c.devices);
  for (int32_t index : c.failingNames) {
    m_camera.FailDisplayName(index);
  }
  m_camera.QueueStartStreamResults(c.startResults);
  RunScript script;
  script.Do([&] {
    EXPECT_TRUE(Enabled(IDC_MAIN_HEAD));
    EXPECT_TRUE(Enabled(IDC_SHUTTER));
    EXPECT_FALSE(Enabled(IDC_SECONDARY_HEAD));
    EXPECT_EQ(m_form->m_mainHead, c.mainHead);
    EXPECT_EQ(m_form->m_secondaryHead, c.secondaryHead);
    // No settings file: the defaults reach the detector.
    EXPECT_EQ(m_form->m_detector.m_threshold.load(), 80);
    EXPECT_EQ(m_form->m_detector.m_xOff.load(), 0.01f);
    EXPECT_EQ(m_form->m_detector.m_yOff.load(), 0.01f);
    ExpectModes(0);
  });
  script.Do([] { CloseBox(); });
  EXPECT_EQ(Run(script), ui::kDialogCancel);

  std::vector<std::string> expected = {
      "CreateVideoOperate()", "Initialize()", "RegisterEventListener(" + ListenerText() + ")",
      "AddStreamReceiver(" + PreviewText() + ")", "SelectDevice(" + Utf8(c.started) + ")"};
  expected.insert(expected.end(), c.starts.begin(), c.starts.end());
  expected.insert(expected.end(),
                  {"TeardownStep1()", "TeardownStep2()", "StopStream()", "Release()"});
  EXPECT_EQ(m_camera.CallTextsOf(1), expected);
  const std::vector<std::string> enumerator = m_camera.CallTextsOf(0);
  ASSERT_GE(enumerator.size(), 3u);
  EXPECT_EQ(enumerator[0], "InitialLib()");
  EXPECT_EQ(enumerator[1], "EnumVideoDevice()");
  EXPECT_EQ(enumerator.back(), "ReleaseLib()");
  EXPECT_EQ(m_camera.ObjectsAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, StartupCases, ::testing::ValuesIn(kStartupCases),
                         velmora::testing::ParamName());

// The file's values, not the defaults, reach the detector; a missing entry gives 0, not a default.
TEST_F(MainFormTest, SettingsFileValuesReachTheDetector) {
  RunScript script;
  script.Do([&] {
    EXPECT_EQ(m_form->m_detector.m_threshold.load(), 90);
    EXPECT_EQ(m_form->m_detector.m_xOff.load(), 0.02f);
    EXPECT_EQ(m_form->m_detector.m_yOff.load(), 0.03f);
    CloseBox();
  });
  WriteSettings(u"Threshold:90\r\nXOff:0.02\r\nYOff:0.03\r\n");
  EXPECT_EQ(Run(script), ui::kDialogCancel);

  RunScript second;
  second.Do([&] {
    EXPECT_EQ(m_form->m_detector.m_threshold.load(), 0);
    EXPECT_EQ(m_form->m_detector.m_xOff.load(), 0.0f);
    EXPECT_EQ(m_form->m_detector.m_yOff.load(), 0.04f);
    CloseBox();
  });
  WriteSettings(u"Threshold:90\r\nYOff:0.04\r\n");
  EXPECT_EQ(Run(second), ui::kDialogCancel);
}

// The options file is read at every start: its values reach the capture, and without it the
// defaults come back.
TEST_F(MainFormTest, OptionsFileValuesReachTheCapture) {
  std::ofstream(m_directory.Path() / "velmora.ini")
      << "[capture]\nResolution=full\nJpegQuality=90\n";
  RunScript script;
  script.Do([&] {
    EXPECT_EQ(m_form->m_capture.downscaleFactor.load(), kFullResolutionFactor);
    EXPECT_EQ(m_form->m_capture.jpegQuality.load(), 90);
    CloseBox();
  });
  EXPECT_EQ(Run(script), ui::kDialogCancel);

  fs::remove(m_directory.Path() / "velmora.ini");
  RunScript second;
  second.Do([&] {
    EXPECT_EQ(m_form->m_capture.downscaleFactor.load(), kStandardDownscaleFactor);
    EXPECT_EQ(m_form->m_capture.jpegQuality.load(), kStandardJpegQuality);
    CloseBox();
  });
  EXPECT_EQ(Run(second), ui::kDialogCancel);
}

// StartHead=main: the run opens on the main head with the calls, modes and buttons of a switch to
// it (without the StopStream of a running head), and Method=adaptive sets the detector and the
// crop. A switch to the secondary head works from there; the next run without the options file
// opens on the secondary head with the classic detector again.
TEST_F(MainFormTest, StartHeadMainOpensAsASwitchToTheMainHead) {
  std::ofstream(m_directory.Path() / "velmora.ini")
      << "[capture]\nStartHead=main\n[detection]\nMethod=adaptive\n";
  size_t mark = 0;
  RunScript script;
  script.Do([&] {
    ExpectModes(1);
    EXPECT_FALSE(Enabled(IDC_MAIN_HEAD));
    EXPECT_TRUE(Enabled(IDC_SECONDARY_HEAD));
    EXPECT_TRUE(Enabled(IDC_SHUTTER));
    EXPECT_EQ(m_form->m_detector.GetMethod(), detection::Method::kAdaptive);
    EXPECT_EQ(m_form->m_capture.perspectiveCrop.load(), 1);
    EXPECT_EQ(m_form->m_detector.m_threshold.load(), 80);
    mark = m_camera.Calls().size();
    ClickControl(IDC_SECONDARY_HEAD);
  });
  script.Do([&] {
    ExpectModes(0);
    EXPECT_TRUE(Enabled(IDC_MAIN_HEAD));
    EXPECT_FALSE(Enabled(IDC_SECONDARY_HEAD));
    EXPECT_EQ(CallsFrom(mark),
              (std::vector<std::string>{"1:StopStream()", "0:GetDevDisplayName(0)",
                                        "1:SelectDevice(" + Utf8(kSecondaryName) + ")",
                                        "1:StartStream(800,600,MJPG)",
                                        "1:RemoveStreamReceiver(" + DetectorText() + ")"}));
    CloseBox();
  });
  EXPECT_EQ(Run(script), ui::kDialogCancel);
  const std::vector<std::string> calls = m_camera.CallTextsOf(1);
  ASSERT_GE(calls.size(), 7u);
  EXPECT_EQ(
      std::vector<std::string>(calls.begin(), calls.begin() + 7),
      (std::vector<std::string>{
          "CreateVideoOperate()", "Initialize()", "RegisterEventListener(" + ListenerText() + ")",
          "AddStreamReceiver(" + PreviewText() + ")", "SelectDevice(" + Utf8(kMainName) + ")",
          "StartStream(1600,1200,MJPG)", "AddStreamReceiver(" + DetectorText() + ")"}));

  fs::remove(m_directory.Path() / "velmora.ini");
  RunScript second;
  second.Do([&] {
    ExpectModes(0);
    EXPECT_TRUE(Enabled(IDC_MAIN_HEAD));
    EXPECT_EQ(m_form->m_detector.GetMethod(), detection::Method::kClassic);
    EXPECT_EQ(m_form->m_capture.perspectiveCrop.load(), 0);
    CloseBox();
  });
  EXPECT_EQ(Run(second), ui::kDialogCancel);
}

struct NoVideoCase {
  const char* name;
  bool negativeCount;
};

class NoVideoCases : public MainFormTest, public ::testing::WithParamInterface<NoVideoCase> {};

// After a failed enumeration (or a video object that cannot be made) the dialog still opens; the
// head buttons and the shutter do nothing, and the close box releases only the enumerator.
TEST_P(NoVideoCases, DialogOpensWithoutVideoAndCloses) {
  if (GetParam().negativeCount) {
    m_camera.SetEnumerationResult(-5);
  } else {
    m_camera.SetCreateFails(true);
  }
  size_t before = 0;
  RunScript script;
  script.Do([&] {
    EXPECT_EQ(m_form->m_video, nullptr);
    before = m_camera.Calls().size();
    ClickControl(IDC_MAIN_HEAD);
    ClickControl(IDC_SHUTTER);
  });
  script.Do([&] {
    EXPECT_TRUE(DialogRunning()) << "the shutter must not end a run without video";
    EXPECT_TRUE(Enabled(IDC_MAIN_HEAD));
    EXPECT_FALSE(Enabled(IDC_SECONDARY_HEAD));
    ExpectModes(0);
    EXPECT_EQ(CallsFrom(before), std::vector<std::string>{});
    CloseBox();
  });
  EXPECT_EQ(Run(script), ui::kDialogCancel);
  EXPECT_EQ(CallsFrom(before), std::vector<std::string>{"0:ReleaseLib()"});
  EXPECT_FALSE(fs::exists(PhotoPath()));
}

INSTANTIATE_TEST_SUITE_P(Failures, NoVideoCases,
                         ::testing::Values(NoVideoCase{"NegativeCount", true},
                                           NoVideoCase{"CreateFails", false}),
                         velmora::testing::ParamName());

}  // namespace
}  // namespace velmora
