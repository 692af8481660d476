// SPDX-License-Identifier: Apache-2.0
// The capture dialog against the scripted camera: start-up and the head roles, head switching,
// shutter and close with their call sequences and button states, runs in a row, keyboard tuning
// and streaming from the camera's own thread. On Linux the dialog is the Qt layer's, with real
// widgets (offscreen), and two more cases look at those widgets: the window's geometry and a
// screenshot. Where the build's layer opens no window (Windows, for now) the same cases run on the
// tests' scripted dialog layer (dialog_driver.h).
#include <gtest/gtest.h>

#if VELMORA_TEST_QT_DIALOG
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPushButton>
#endif
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture_dialog/main_form.h"
#include "capture_dialog/settings_file.h"
#include "core/image_file.h"
#include "core/preview_surface.h"
#include "dialog_driver.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "platform/tick_counter.h"
#include "resources/dialog_template.h"
#include "scripted_camera.h"
#include "temporary_directory.h"
#if VELMORA_TEST_QT_DIALOG
#include "dialog_driver_qt.h"
#include "ui/dialog/gui_application.h"
#endif

namespace velmora {
namespace {

namespace fs = std::filesystem;
using resources::IDC_MAIN_HEAD;
using resources::IDC_PREVIEW;
using resources::IDC_SECONDARY_HEAD;
using resources::IDC_SHUTTER;
using testing::ClickControl;
using testing::CloseBox;
using testing::ControlEnabled;
using testing::DialogRunning;
using testing::Key;
using testing::KeyAction;
using testing::RunScript;
using testing::ScriptedCamera;
using testing::ScriptedFrame;
using testing::TypeKey;

const std::u16string kSecondaryName = u"USB Camera (VID_2E53&PID_7D20)";
const std::u16string kMainName = u"USB Camera (VID_2E53&PID_4C6B)";
const std::u16string kMainOtherVendor = u"Document Camera VID:3A91 PID:1A2D";
const std::u16string kUnknownName = u"Webcam (VID_046D&PID_0825)";

std::string Utf8(std::u16string_view text) {
  return platform::WideToUtf8(text);
}

std::string PointerText(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

bool Enabled(int32_t id) {
  return ControlEnabled(id);
}

// The saved picture, blue-green-red; empty when it cannot be read.
cv::Mat ReadSaved(const std::string& path) {
  std::string error;
  return imaging::ReadColourImage(path, imaging::kMaxImagePixels, error);
}

// How often `listener` stands in the detector's list. AddListener refuses a listener already
// listed, so probe by removing until it is accepted again, then restore the list.
int ListenerEntries(CDetectRectangle& detector, IEventListener* listener) {
  int entries = 0;
  while (detector.AddListener(listener) == kErrListenerAlreadyRegistered) {
    detector.RemoveListener(listener);
    ++entries;
  }
  detector.RemoveListener(listener);
  for (int i = 0; i < entries; ++i) {
    detector.AddListener(listener);
  }
  return entries;
}

// A 1600 × 1200 main-head frame: a bright document turned by about 8 degrees on a dark desk.
ScriptedFrame DocumentFrame() {
  ScriptedFrame frame = ScriptedFrame::Uniform(1600, 1200, 50, 45, 40);
  cv::Mat image(frame.height, frame.width, CV_8UC3, frame.bytes.data(),
                static_cast<size_t>(FrameStride(frame.width)));
  const cv::RotatedRect document(cv::Point2f(820, 610), cv::Size2f(1000, 760), 8.0f);
  cv::Point2f corners[4];
  document.points(corners);
  std::vector<cv::Point> polygon;
  for (const cv::Point2f& corner : corners) {
    polygon.emplace_back(cvRound(corner.x), cvRound(corner.y));
  }
  cv::fillConvexPoly(image, polygon, cv::Scalar(225, 230, 235));
  cv::putText(image, "VELMORA", cv::Point(520, 640), cv::FONT_HERSHEY_SIMPLEX, 4.0,
              cv::Scalar(60, 60, 60), 8);
  return frame;
}

bool QuadReported(const CMainForm& form) {
  for (const auto& value : form.m_preview.m_quad) {
    if (value.load() != 0.0f) {
      return form.m_capture.boxPoints.load() != nullptr;
    }
  }
  return false;
}

class MainFormTest : public ::testing::Test {
 protected:
#if VELMORA_TEST_QT_DIALOG
  // One application for the whole binary, made on the main thread by the first suite.
  static void SetUpTestSuite() {
    static ui::GuiApplication application;
    ASSERT_TRUE(application.Ensure());
  }
#endif

  void SetUp() override {
    ASSERT_FALSE(m_directory.Path().empty());
    SetSettingsDirectoryForTesting(platform::Utf8ToWide(m_directory.Path().string()));
    m_camera.SetDeviceNames({kSecondaryName, kMainName});
    m_form = std::make_unique<CMainForm>();
    m_form->m_outputPath = platform::Utf8ToWide((m_directory.Path() / "photo.png").string());
  }

  void TearDown() override {
    m_form.reset();
    SetSettingsDirectoryForTesting(std::nullopt);
  }

  int32_t Run(RunScript& script) {
    script.Arm();
    const int32_t result = m_form->DoModal();
    for (const std::string& failure : script.Failures()) {
      ADD_FAILURE() << failure;
    }
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(DialogRunning());
    // No thread of the detector outlives a run (a DLL's unload could not join it).
    EXPECT_FALSE(m_form->m_detector.HoldsWorker());
    return result;
  }

  void WriteSettings(std::u16string_view text) {
    std::ofstream out(m_directory.Path() / kSettingsFileName, std::ios::binary);
    for (char16_t c : text) {
      out.put(static_cast<char>(c & 0xFF));
      out.put(static_cast<char>(c >> 8));
    }
  }

  std::string ListenerText() const {
    return PointerText(static_cast<IEventListener*>(m_form.get()));
  }
  std::string PreviewText() const {
    return PointerText(&m_form->m_preview);
  }
  std::string DetectorText() const {
    return PointerText(&m_form->m_detector);
  }
  std::string PhotoPath() const {
    return (m_directory.Path() / "photo.png").string();
  }

  // The calls of all objects from `from` on, each prefixed with its object's number.
  std::vector<std::string> CallsFrom(size_t from) const {
    std::vector<std::string> texts;
    const auto calls = m_camera.Calls();
    for (size_t i = from; i < calls.size(); ++i) {
      texts.push_back(std::to_string(calls[i].object) + ":" + calls[i].text);
    }
    return texts;
  }

  void ExpectModes(int32_t on) const {
    EXPECT_EQ(m_form->m_capture.downscale.load(), on);
    EXPECT_EQ(m_form->m_capture.autoCrop.load(), on);
    EXPECT_EQ(m_form->m_preview.m_showQuad.load(), on);
    EXPECT_EQ(m_form->m_detector.m_enabled.load(), on);
    EXPECT_EQ(ListenerEntries(m_form->m_detector, m_form.get()), on);
  }

  ScriptedCamera m_camera;
  testing::TemporaryDirectory m_directory;  // outlives the form, which may write into it
  std::unique_ptr<CMainForm> m_form;
};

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

// --- Head switching, shutter and close ---------------------------------------------------------

TEST_F(MainFormTest, HeadSwitchesCallInOrderAndShowTheRunningHead) {
  m_camera.SetSnapshotFrame(ScriptedFrame::Uniform(1600, 1200, 90, 90, 90));
  size_t mark = 0;
  RunScript script;
  script.Do([&] {
    mark = m_camera.Calls().size();
    ClickControl(IDC_MAIN_HEAD);
  });
  script.Do([&] {
    EXPECT_EQ(
        CallsFrom(mark),
        (std::vector<std::string>{
            "1:StopStream()", "0:GetDevDisplayName(1)", "1:SelectDevice(" + Utf8(kMainName) + ")",
            "1:StartStream(1600,1200,MJPG)", "1:AddStreamReceiver(" + DetectorText() + ")"}));
    ExpectModes(1);
    EXPECT_FALSE(Enabled(IDC_MAIN_HEAD));
    EXPECT_TRUE(Enabled(IDC_SECONDARY_HEAD));
    EXPECT_TRUE(testing::DialogHasFocus());
    mark = m_camera.Calls().size();
    ClickControl(IDC_SECONDARY_HEAD);
  });
  script.Do([&] {
    EXPECT_EQ(CallsFrom(mark),
              (std::vector<std::string>{"1:StopStream()", "0:GetDevDisplayName(0)",
                                        "1:SelectDevice(" + Utf8(kSecondaryName) + ")",
                                        "1:StartStream(800,600,MJPG)",
                                        "1:RemoveStreamReceiver(" + DetectorText() + ")"}));
    ExpectModes(0);
    EXPECT_TRUE(Enabled(IDC_MAIN_HEAD));
    EXPECT_FALSE(Enabled(IDC_SECONDARY_HEAD));
    ClickControl(IDC_MAIN_HEAD);
  });
  script.Do([&] {
    ExpectModes(1);  // the dialog stands exactly once among the detector's listeners
    mark = m_camera.Calls().size();
    ClickControl(IDC_SHUTTER);
  });
  EXPECT_EQ(Run(script), ui::kDialogOk);
  EXPECT_EQ(CallsFrom(mark),
            (std::vector<std::string>{"1:TakeSnapshot(" + PhotoPath() + ",0)", "1:TeardownStep1()",
                                      "1:TeardownStep2()", "1:StopStream()", "1:Release()",
                                      "0:ReleaseLib()"}));
  EXPECT_TRUE(fs::exists(PhotoPath()));
  // Ending the run keeps the main-head modes until the next start-up.
  ExpectModes(1);
}

// The main head refusing MJPG gets exactly one YUY2 retry at its own size.
TEST_F(MainFormTest, MainHeadRetriesWithYuy2) {
  RunScript script;
  script.Do([&] {
    m_camera.QueueStartStreamResults({-1});
    ClickControl(IDC_MAIN_HEAD);
  });
  script.Do([] { CloseBox(); });
  EXPECT_EQ(Run(script), ui::kDialogCancel);
  std::vector<std::string> starts;
  for (const std::string& text : m_camera.CallTextsOf(1)) {
    if (text.rfind("StartStream", 0) == 0) {
      starts.push_back(text);
    }
  }
  EXPECT_EQ(starts,
            (std::vector<std::string>{"StartStream(800,600,MJPG)", "StartStream(1600,1200,MJPG)",
                                      "StartStream(1600,1200,YUY2)"}));
}

struct EndingCase {
  const char* name;
  std::function<void()> act;
  int32_t result;
  bool snapshot;
};

const EndingCase kEndingCases[] = {
    {"Shutter", [] { ClickControl(IDC_SHUTTER); }, ui::kDialogOk, true},
    {"CloseBox", [] { CloseBox(); }, ui::kDialogCancel, false},
    // Escape is the close command: the camera never keeps streaming after a run.
    {"Escape", [] { TypeKey(Key::kEscape); }, ui::kDialogCancel, false},
    // A run the toolkit ends by itself, without the close command, still releases the camera.
    {"EndedByTheToolkit", [] { testing::EndRunWithoutCommand(); }, ui::kDialogCancel, false},
    // Enter has no default button to press; the close box then ends the run.
    {"EnterDoesNothing",
     [] {
       TypeKey(Key::kReturn);
       TypeKey(Key::kEnter);
       if (DialogRunning()) {
         CloseBox();
       }
     },
     ui::kDialogCancel, false},
};

class EndingCases : public MainFormTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingCases, ReleasesTheVideoObjectThenEnds) {
  const EndingCase& c = GetParam();
  m_camera.SetSnapshotFrame(ScriptedFrame::Uniform(800, 600, 10, 120, 230));
  size_t mark = 0;
  RunScript script;
  script.Do([&] {
    mark = m_camera.Calls().size();
    c.act();
  });
  EXPECT_EQ(Run(script), c.result);
  std::vector<std::string> expected;
  if (c.snapshot) {
    expected.push_back("1:TakeSnapshot(" + PhotoPath() + ",0)");
  }
  expected.insert(expected.end(), {"1:TeardownStep1()", "1:TeardownStep2()", "1:StopStream()",
                                   "1:Release()", "0:ReleaseLib()"});
  EXPECT_EQ(CallsFrom(mark), expected);
  EXPECT_EQ(m_form->m_video, nullptr);
  EXPECT_EQ(fs::exists(PhotoPath()), c.snapshot);
  if (c.snapshot) {
    const cv::Mat saved = ReadSaved(PhotoPath());
    EXPECT_EQ(saved.size(), cv::Size(800, 600));
    EXPECT_EQ(saved.at<cv::Vec3b>(300, 400), cv::Vec3b(10, 120, 230));
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingCases, ::testing::ValuesIn(kEndingCases),
                         velmora::testing::ParamName());

// --- Runs in a row -----------------------------------------------------------------------------

// A run that ended through the shutter on the main head: the next start-up makes a new video
// object, starts the secondary head with the four modes off, and its shutter saves the frame
// uncropped at 800 × 600.
TEST_F(MainFormTest, NextRunStartsAfreshOnTheSecondaryHead) {
  m_camera.SetSnapshotFrame(ScriptedFrame::Uniform(1600, 1200, 90, 90, 90));
  RunScript first;
  first.Do([] { ClickControl(IDC_MAIN_HEAD); });
  first.Do([] { ClickControl(IDC_SHUTTER); });
  ASSERT_EQ(Run(first), ui::kDialogOk);
  ExpectModes(1);
  fs::remove(PhotoPath());

  m_camera.SetSnapshotFrame(ScriptedFrame::Uniform(800, 600, 200, 100, 50));
  const size_t mark = m_camera.Calls().size();
  RunScript second;
  second.Do([&] {
    ExpectModes(0);
    EXPECT_TRUE(Enabled(IDC_MAIN_HEAD));
    EXPECT_FALSE(Enabled(IDC_SECONDARY_HEAD));
    ClickControl(IDC_SHUTTER);
  });
  ASSERT_EQ(Run(second), ui::kDialogOk);
  EXPECT_EQ(m_camera.ObjectsCreated(), 2);
  EXPECT_EQ(m_camera.ObjectsAlive(), 0);
  EXPECT_EQ(CallsFrom(mark),
            (std::vector<std::string>{
                "0:InitialLib()", "0:EnumVideoDevice()", "2:CreateVideoOperate()", "2:Initialize()",
                "2:RegisterEventListener(" + ListenerText() + ")",
                "2:AddStreamReceiver(" + PreviewText() + ")", "0:GetDevDisplayName(0)",
                "0:GetDevDisplayName(1)", "0:GetDevDisplayName(0)",
                "2:SelectDevice(" + Utf8(kSecondaryName) + ")", "2:StartStream(800,600,MJPG)",
                "2:TakeSnapshot(" + PhotoPath() + ",0)", "2:TeardownStep1()", "2:TeardownStep2()",
                "2:StopStream()", "2:Release()", "0:ReleaseLib()"}));
  const cv::Mat saved = ReadSaved(PhotoPath());
  EXPECT_EQ(saved.size(), cv::Size(800, 600));
  EXPECT_EQ(saved.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));
}

// --- Keyboard tuning ---------------------------------------------------------------------------

struct KeyStep {
  Key key;
  float value;  // the fraction or threshold the key tunes, afterwards
  std::u16string message;
  KeyAction type = KeyAction::kPress;
  bool autoRepeat = false;
  unsigned modifiers = testing::kNoModifier;
};

struct KeyCase {
  const char* name;
  std::u16string settings;  // empty: no settings file
  std::vector<KeyStep> steps;
};

std::u16string X(int percent) {
  return resources::FormatMessageText(resources::kShrinkXMessage, percent) + u"%";
}
std::u16string Y(int percent) {
  return resources::FormatMessageText(resources::kShrinkYMessage, percent) + u"%";
}
std::u16string T(int threshold) {
  return resources::FormatMessageText(resources::kThresholdMessage, threshold);
}

// Each press from 0.01 in single precision: the ninth leaves 0.0999999866, so the tenth still adds.
const double kRightPresses[] = {0.0199999996, 0.0299999993, 0.0399999991, 0.0499999970,
                                0.0599999949, 0.0699999928, 0.0799999908, 0.0899999887,
                                0.0999999866, 0.1099999845, 0.1099999845, 0.1099999845};
const int kRightShown[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10};

std::vector<KeyStep> RightsToTheTop() {
  std::vector<KeyStep> steps;
  for (size_t i = 0; i < std::size(kRightPresses); ++i) {
    steps.push_back({Key::kRight, static_cast<float>(kRightPresses[i]), X(kRightShown[i])});
  }
  return steps;
}

std::vector<KeyStep> RightsThenLefts() {
  std::vector<KeyStep> steps = RightsToTheTop();
  for (int i = 0; i < 10; ++i) {
    steps.push_back({Key::kLeft, 0.0f, {}});
  }
  steps.push_back({Key::kLeft, 0.0099999998f, X(0)});
  steps.push_back({Key::kLeft, 0.0099999998f, X(0)});
  return steps;
}

std::vector<KeyStep> Thresholds(Key key, std::vector<int> values) {
  std::vector<KeyStep> steps;
  for (int value : values) {
    steps.push_back({key, static_cast<float>(value), T(value)});
  }
  return steps;
}

std::vector<KeyStep> Joined(std::vector<KeyStep> a, const std::vector<KeyStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const KeyCase kKeyCases[] = {
    {"RightToTheTop", u"", RightsToTheTop()},
    {"TenLeftsBackThenStays", u"", RightsThenLefts()},
    {"LeftAtTheBottomShowsZero", u"", {{Key::kLeft, 0.0099999998f, X(0)}}},
    {"DownAndUpTuneY", u"", {{Key::kDown, 0.0199999996f, Y(1)}, {Key::kUp, 0.0099999998f, Y(0)}}},
    {"F11From80DownTo30", u"", Thresholds(Key::kF11, {70, 60, 50, 40, 30, 30})},
    {"F12From80UpTo120", u"", Thresholds(Key::kF12, {90, 100, 110, 120, 120})},
    {"ThresholdOf25FromTheFile", u"Threshold:25\r\nXOff:0.01\r\nYOff:0.01\r\n",
     Joined(Thresholds(Key::kF11, {25}),
            Thresholds(Key::kF12, {35, 45, 55, 65, 75, 85, 95, 105, 115, 125, 125}))},
    {"FractionOfHalfFromTheFile",
     u"Threshold:80\r\nXOff:0.5\r\nYOff:0.01\r\n",
     {{Key::kRight, 0.5f, X(50)},
      {Key::kLeft, 0.4900000095f, X(49)},
      {Key::kLeft, 0.4800000191f, X(48)}}},
    {"AutoRepeatStepsOncePerKeyDown",
     u"",
     {{Key::kRight, 0.0199999996f, X(1), KeyAction::kPress, false},
      {Key::kRight, 0.0299999993f, X(2), KeyAction::kPress, true},
      {Key::kRight, 0.0299999993f, X(2), KeyAction::kRelease, true},
      {Key::kRight, 0.0399999991f, X(3), KeyAction::kPress, true},
      {Key::kRight, 0.0399999991f, X(3), KeyAction::kRelease, false}}},
    // Key-up messages and keys outside the table change nothing and show nothing.
    {"KeyUpAndOtherKeysUntouched",
     u"",
     {{Key::kRight, 0.0099999998f, u"", KeyAction::kRelease},
      {Key::kF10, 0.0099999998f, u""},
      {Key::kA, 0.0099999998f, u""},
      {Key::kSpace, 0.0099999998f, u""}}},
    // With Alt held the keys arrive as system keys, and those tune nothing; without it again they
    // do.
    {"AltHeldTunesNothing",
     u"",
     {{Key::kAlt, 0.0099999998f, u"", KeyAction::kPress, false, testing::kAltHeld},
      {Key::kRight, 0.0099999998f, u"", KeyAction::kPress, false, testing::kAltHeld},
      {Key::kLeft, 0.0099999998f, u"", KeyAction::kPress, false, testing::kAltHeld},
      {Key::kDown, 0.0099999998f, u"", KeyAction::kPress, false, testing::kAltHeld},
      {Key::kUp, 0.0099999998f, u"", KeyAction::kPress, false, testing::kAltHeld},
      {Key::kF11, 80.0f, u"", KeyAction::kPress, false, testing::kAltHeld},
      {Key::kF12, 80.0f, u"", KeyAction::kPress, true, testing::kAltHeld | testing::kShiftHeld},
      {Key::kAlt, 0.0099999998f, u"", KeyAction::kRelease},
      {Key::kRight, 0.0199999996f, X(1)}}},
};

class KeyCases : public MainFormTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyCases, TuneTheDetectorAndShowTheValue) {
  const KeyCase& c = GetParam();
  if (!c.settings.empty()) {
    WriteSettings(c.settings);
  }
  RunScript script;
  script.Do([&] {
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const KeyStep& step = c.steps[i];
      const float otherBefore =
          step.key == Key::kDown || step.key == Key::kUp ? m_form->m_shrinkX : m_form->m_shrinkY;
      // Stale detector copies show that every arrow key copies both fractions again.
      m_form->m_detector.m_xOff = -1.0f;
      m_form->m_detector.m_yOff = -1.0f;
      testing::SendKey(step.key, step.type, step.autoRepeat, step.modifiers);
      const bool isArrow = step.key == Key::kLeft || step.key == Key::kRight ||
                           step.key == Key::kUp || step.key == Key::kDown;
      const bool isThreshold = step.key == Key::kF11 || step.key == Key::kF12;
      // A plain key-down; Alt makes any key a system key.
      const bool pressed =
          step.type == KeyAction::kPress && (step.modifiers & testing::kAltHeld) == 0;
      SCOPED_TRACE("step " + std::to_string(i));
      if (step.key == Key::kDown || step.key == Key::kUp) {
        EXPECT_EQ(m_form->m_shrinkY, step.value);
        EXPECT_EQ(m_form->m_shrinkX, otherBefore);
      } else if (isArrow) {
        if (step.value != 0.0f) {
          EXPECT_EQ(m_form->m_shrinkX, step.value);
        }
        EXPECT_EQ(m_form->m_shrinkY, otherBefore);
      } else if (isThreshold) {
        EXPECT_EQ(m_form->m_cropThreshold, static_cast<int32_t>(step.value));
        EXPECT_EQ(m_form->m_detector.m_threshold.load(), m_form->m_cropThreshold);
      }
      if (isArrow && pressed) {
        EXPECT_EQ(m_form->m_detector.m_xOff.load(), m_form->m_shrinkX);
        EXPECT_EQ(m_form->m_detector.m_yOff.load(), m_form->m_shrinkY);
      } else {
        EXPECT_EQ(m_form->m_detector.m_xOff.load(), -1.0f);
      }
      if (!step.message.empty()) {
        EXPECT_EQ(Utf8(m_form->m_preview.m_message), Utf8(step.message));
        EXPECT_EQ(m_form->m_preview.m_messageDuration, 2000u);
      } else if (!pressed || !(isArrow || isThreshold)) {
        EXPECT_EQ(Utf8(m_form->m_preview.m_message), "");
      }
      ASSERT_TRUE(DialogRunning());
    }
  });
  script.Do([] { CloseBox(); });
  EXPECT_EQ(Run(script), ui::kDialogCancel);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyCases, ::testing::ValuesIn(kKeyCases),
                         velmora::testing::ParamName());

// --- Streaming from the camera's own thread ----------------------------------------------------

// Head switches, key presses and a shutter while frames arrive on the camera's thread and the
// detector reports from its worker: the hand-offs are what the thread sanitizer checks here.
TEST_F(MainFormTest, SwitchesKeysAndShutterWhileStreaming) {
  m_camera.SetStreamFrame(DocumentFrame());
  m_camera.SetSnapshotFrame(DocumentFrame());
  m_camera.SetStreaming(true, std::chrono::milliseconds(2));
  m_form->m_outputPath = platform::Utf8ToWide((m_directory.Path() / "photo.jpg").string());
  const auto framesNow = [this] { return m_camera.FramesDelivered(); };
  int64_t frames = 0;
  RunScript script;
  script.WaitUntil([&] { return framesNow() > 3; }, "the secondary head streams");
  script.Do([] { ClickControl(IDC_MAIN_HEAD); });
  script.WaitUntil([&] { return QuadReported(*m_form); }, "a rectangle is reported");
  script.Do([&] {
    for (Key key : {Key::kRight, Key::kDown, Key::kF11, Key::kF12, Key::kLeft}) {
      TypeKey(key);
    }
    ClickControl(IDC_SECONDARY_HEAD);
    frames = framesNow();
  });
  script.WaitUntil([&] { return framesNow() > frames + 3; }, "the secondary head streams again");
  script.Do([&] {
    TypeKey(Key::kUp);
    ClickControl(IDC_MAIN_HEAD);
    frames = m_form->m_detector.LastReport().runs;
  });
  script.WaitUntil([&] { return m_form->m_detector.LastReport().runs > frames + 2; },
                   "the detector reports again");
  script.Do([] { ClickControl(IDC_SHUTTER); });
  EXPECT_EQ(Run(script), ui::kDialogOk);
  EXPECT_EQ(m_camera.ObjectsAlive(), 0);
  const cv::Mat saved = ReadSaved((m_directory.Path() / "photo.jpg").string());
  EXPECT_FALSE(saved.empty());
  // Deskewed and cropped to the document, from the 800 × 600 working image.
  EXPECT_LT(saved.cols, 800);
  EXPECT_LT(saved.rows, 600);
}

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
    return m_form->m_preview.m_message ==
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
  const fs::path artefacts = VELMORA_TEST_ARTEFACT_DIR;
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
