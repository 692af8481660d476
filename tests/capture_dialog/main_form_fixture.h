// SPDX-License-Identifier: Apache-2.0
// The capture dialog against the scripted camera: start-up and the head roles, head switching,
// shutter and close with their call sequences and button states, runs in a row, keyboard tuning
// and streaming from the camera's own thread. On Linux the dialog is the Qt layer's, with real
// widgets (offscreen), and two more cases look at those widgets: the window's geometry and a
// screenshot. Where the build's layer opens no window (Windows, for now) the same cases run on the
// tests' scripted dialog layer (dialog_driver.h).
//
// The suites' shared fixture and helpers (main_form_fixture.cpp); the cases are spread over
// main_form_*tests.cpp so that they compile side by side, and this header includes only what all
// of them need.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture_dialog/main_form.h"
#include "capture_dialog/settings_file.h"
#include "core/preview_surface.h"
#include "dialog_driver.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "platform/tick_counter.h"
#include "resources/dialog_template.h"
#include "scripted_camera.h"
#include "temporary_directory.h"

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

std::string Utf8(std::u16string_view text);
std::string PointerText(const void* p);
bool Enabled(int32_t id);

// The saved picture, blue-green-red; empty when it cannot be read.
cv::Mat ReadSaved(const std::string& path);

// How often `listener` stands in the detector's list. AddListener refuses a listener already
// listed, so probe by removing until it is accepted again, then restore the list.
int ListenerEntries(CDetectRectangle& detector, IEventListener* listener);

// A 1600 × 1200 main-head frame: a bright document turned by about 8 degrees on a dark desk.
ScriptedFrame DocumentFrame();

bool QuadReported(const CMainForm& form);

class MainFormTest : public ::testing::Test {
 protected:
#if VELMORA_TEST_QT_DIALOG
  // One application for the whole binary, made on the main thread by the first suite.
  static void SetUpTestSuite();
#endif

  void SetUp() override;
  void TearDown() override;

  int32_t Run(RunScript& script);
  void WriteSettings(std::u16string_view text);

  std::string ListenerText() const;
  std::string PreviewText() const;
  std::string DetectorText() const;
  std::string PhotoPath() const;

  // The calls of all objects from `from` on, each prefixed with its object's number.
  std::vector<std::string> CallsFrom(size_t from) const;

  void ExpectModes(int32_t on) const;

  ScriptedCamera m_camera;
  testing::TemporaryDirectory m_directory;  // outlives the form, which may write into it
  std::unique_ptr<CMainForm> m_form;
};

}  // namespace velmora::main_form_testing
