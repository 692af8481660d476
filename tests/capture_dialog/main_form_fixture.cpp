// SPDX-License-Identifier: Apache-2.0
#include "main_form_fixture.h"

#include <cstdio>
#include <fstream>
#include <opencv2/imgproc.hpp>

#include "core/image_file.h"
#if VELMORA_TEST_QT_DIALOG
#include "ui/dialog/gui_application.h"
#endif

namespace velmora::main_form_testing {

// The saved picture, blue-green-red; empty when it cannot be read.
cv::Mat ReadSaved(const std::string& path) {
  std::string error;
  return imaging::ReadColourImage(path, imaging::kMaxImagePixels, error);
}

// A 1600 × 1200 main-head frame: a bright document turned by about 8 degrees on a dark desk.
ScriptedFrame DocumentFrame() {
  ScriptedFrame frame = ScriptedFrame::Uniform(1600, 1200, 50, 45, 40);
  // A view onto the frame's own bytes, not a copy: what is drawn below lands in the returned
  // frame. The stride is passed because rows may be padded.
  cv::Mat image(frame.height, frame.width, CV_8UC3, frame.bytes.data(),
                static_cast<size_t>(FrameStride(frame.width)));
  // Turned by 8 degrees, the 1000 × 760 sheet spans about 1096 × 892 pixels, x 272 to 1368 and y
  // 164 to 1056, so all four corners stay inside the frame.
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

// Counts through the detector's own interface: a refused add proves an entry, which is removed and
// counted, until an add succeeds. That last probe is removed too, and the counted entries are put
// back. With one entry: refused, removed, added, removed, added again, result 1.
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

// One non-zero coordinate is enough to count as a quad; the answer then rests on whether the
// capture side holds box points as well.
bool QuadReported(const CMainForm& form) {
  for (const auto& value : form.m_preview.m_quad) {
    if (value.load() != 0.0f) {
      return form.m_capture.boxPoints.load() != nullptr;
    }
  }
  return false;
}

#if VELMORA_TEST_QT_DIALOG
void MainFormTest::SetUpTestSuite() {
  // Static, so one application serves every suite built on this fixture and lives until the
  // process ends.
  static ui::GuiApplication application;
  ASSERT_TRUE(application.Ensure());
}
#endif

void MainFormTest::SetUp() {
  ASSERT_FALSE(m_directory.Path().empty());
  SetSettingsDirectoryForTesting(platform::Utf8ToWide(m_directory.Path().string()));
  m_camera.SetDeviceNames({kSecondaryName, kMainName});
  m_form = std::make_unique<CMainForm>();
  m_form->m_outputPath = platform::Utf8ToWide((m_directory.Path() / "photo.png").string());
}

void MainFormTest::TearDown() {
  // The form goes first, while the settings directory still points at the test's own.
  m_form.reset();
  SetSettingsDirectoryForTesting(std::nullopt);
}

int32_t MainFormTest::Run(RunScript& script) {
  script.Arm();
  const int32_t result = m_form->DoModal();
  // A timed-out script also counts as finished, since Abort skips to the end; only this loop
  // reports the timeout. The Finished check below catches a dialog that closed before its script
  // was through.
  for (const std::string& failure : script.Failures()) {
    ADD_FAILURE() << failure;
  }
  EXPECT_TRUE(script.Finished());
  EXPECT_FALSE(DialogRunning());
  // No thread of the detector outlives a run (a DLL's unload could not join it).
  EXPECT_FALSE(m_form->m_detector.HoldsWorker());
  return result;
}

// Writes UTF-16 with the low byte first and adds no byte order mark: 'A' becomes 41 00. Binary
// mode keeps line ends untranslated.
void MainFormTest::WriteSettings(std::u16string_view text) {
  std::ofstream out(m_directory.Path() / kSettingsFileName, std::ios::binary);
  for (char16_t c : text) {
    out.put(static_cast<char>(c & 0xFF));
    out.put(static_cast<char>(c >> 8));
  }
}

std::string MainFormTest::ListenerText() const {
  // The cast matters: a base class part can lie at another address than the form itself.
  return PointerText(static_cast<IEventListener*>(m_form.get()));
}

std::string MainFormTest::PreviewText() const {
  return PointerText(&m_form->m_preview);
}

std::string MainFormTest::DetectorText() const {
  return PointerText(&m_form->m_detector);
}

std::string MainFormTest::PhotoPath() const {
  return (m_directory.Path() / "photo.png").string();
}

// Skips the first `from` calls, so a test can look at the later ones alone; an index past the end
// gives an empty list.
std::vector<std::string> MainFormTest::CallsFrom(size_t from) const {
  std::vector<std::string> texts;
  const auto calls = m_camera.Calls();
  for (size_t i = from; i < calls.size(); ++i) {
    texts.push_back(std::to_string(calls[i].object) + ":" + calls[i].text);
  }
  return texts;
}

// `on` is 0 or 1 and is compared with the listener count too, so 1 demands exactly one
// registration.
void MainFormTest::ExpectModes(int32_t on) const {
  EXPECT_EQ(m_form->m_capture.downscale.load(), on);
  EXPECT_EQ(m_form->m_capture.autoCrop.load(), on);
  EXPECT_EQ(m_form->m_preview.m_showQuad.load(), on);
  EXPECT_EQ(m_form->m_detector.m_enabled.load(), on);
  EXPECT_EQ(ListenerEntries(m_form->m_detector, m_form.get()), on);
}

}  // namespace velmora::main_form_testing
