// SPDX-License-Identifier: Apache-2.0
// The capture dialog against the scripted camera: start-up and the head roles, head switching,
// shutter and close with their call sequences and button states, runs in a row, keyboard tuning
// and streaming from the camera's own thread. On Linux the dialog is the Qt layer's, with real
// widgets (offscreen), and two more cases look at those widgets: the window's geometry and a
// screenshot. Where the build's layer opens no window (Windows, for now) the same cases run on the
// tests' scripted dialog layer (dialog_driver.h).
//
// The suites' shared fixture and helpers; the cases are spread over main_form_*tests.cpp so that
// they compile side by side.
#pragma once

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

namespace velmora::main_form_testing {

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

inline const std::u16string kSecondaryName = u"USB Camera (VID_2E53&PID_7D20)";
inline const std::u16string kMainName = u"USB Camera (VID_2E53&PID_4C6B)";
inline const std::u16string kMainOtherVendor = u"Document Camera VID:3A91 PID:1A2D";
inline const std::u16string kUnknownName = u"Webcam (VID_046D&PID_0825)";

inline std::string Utf8(std::u16string_view text) {
  return platform::WideToUtf8(text);
}

inline std::string PointerText(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

inline bool Enabled(int32_t id) {
  return ControlEnabled(id);
}

// The saved picture, blue-green-red; empty when it cannot be read.
inline cv::Mat ReadSaved(const std::string& path) {
  std::string error;
  return imaging::ReadColourImage(path, imaging::kMaxImagePixels, error);
}

// How often `listener` stands in the detector's list. AddListener refuses a listener already
// listed, so probe by removing until it is accepted again, then restore the list.
inline int ListenerEntries(CDetectRectangle& detector, IEventListener* listener) {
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
inline ScriptedFrame DocumentFrame() {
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

inline bool QuadReported(const CMainForm& form) {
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

}  // namespace velmora::main_form_testing
