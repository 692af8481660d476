// SPDX-License-Identifier: Apache-2.0
// The capture dialog against the scripted camera (main_form_fixture.h): head switching, shutter and
// close with their call sequences and button states, and runs in a row.
#include <gtest/gtest.h>

#include "main_form_fixture.h"

namespace velmora {
namespace {

using namespace main_form_testing;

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

}  // namespace
}  // namespace velmora
