// SPDX-License-Identifier: Apache-2.0
// The capture dialog against the scripted camera (main_form_fixture.h): keyboard tuning, and keys,
// head switches and the shutter while the camera streams from its own thread.
#include <gtest/gtest.h>

#include "main_form_fixture.h"

namespace velmora {
namespace {

using namespace main_form_testing;

// --- Keyboard tuning ---------------------------------------------------------------------------

struct KeyStep {
  // The arrow keys are checked against a fraction and F11 and F12 against a threshold. Any other
  // key is only sent, and its effect is judged by the detector's copies and the message.
  Key key;
  // On Left and Right 0.0f means "do not compare", for steps whose exact rounding is of no
  // interest.
  float value;  // the fraction or threshold the key tunes, afterwards
  // Empty has two readings: after a plain press of a tuning key the message is not compared; after
  // any other step the preview must still show none.
  std::u16string message;
  KeyAction type = KeyAction::kPress;
  bool autoRepeat = false;
  unsigned modifiers = testing::kNoModifier;
};

// Steps run in order within one dialog run, each starting from the values the previous one left.
// Without a settings file they count from threshold 80 and both fractions at 0.01.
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
// The percentage is cut off, not rounded: 0.0199999996 shows 1 and 0.1099999845 shows 10. The last
// two entries repeat because the limit is reached.
const int kRightShown[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10};

std::vector<KeyStep> RightsToTheTop() {
  std::vector<KeyStep> steps;
  for (size_t i = 0; i < std::size(kRightPresses); ++i) {
    // Nine digits are enough for the cast to give back the exact float, which the test relies on
    // when it compares with EXPECT_EQ.
    steps.push_back({Key::kRight, static_cast<float>(kRightPresses[i]), X(kRightShown[i])});
  }
  return steps;
}

std::vector<KeyStep> RightsThenLefts() {
  std::vector<KeyStep> steps = RightsToTheTop();
  // Ten of the twelve rights moved the fraction, so ten lefts undo them. Subtracting piles up its
  // own rounding, hence neither value nor message is given for these steps.
  for (int i = 0; i < 10; ++i) {
    steps.push_back({Key::kLeft, 0.0f, {}});
  }
  // From here the value must be exactly 0.01f again, and a further press must leave it there.
  steps.push_back({Key::kLeft, 0.0099999998f, X(0)});
  steps.push_back({Key::kLeft, 0.0099999998f, X(0)});
  return steps;
}

// A value listed twice at the end checks the limit: the second press must show the message again
// without moving the threshold.
std::vector<KeyStep> Thresholds(Key key, std::vector<int> values) {
  std::vector<KeyStep> steps;
  for (int value : values) {
    steps.push_back({key, static_cast<float>(value), T(value)});
  }
  return steps;
}

// The steps of `b` continue from the state `a` ends in, so their values must be worked out from
// there.
std::vector<KeyStep> Joined(std::vector<KeyStep> a, const std::vector<KeyStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Limits are tested before a step and the result is not clamped. Starting from 25, F11 stays at 25
// instead of rising to 30, and F12 goes from 115, still below 120, to 125 and stops there. In the
// same way Right leaves a fraction of 0.5 alone, while Left still lowers it.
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
    // Must come before Run, since the file is read at start-up.
    WriteSettings(c.settings);
  }
  RunScript script;
  script.Do([&] {
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const KeyStep& step = c.steps[i];
      // The fraction this key must leave alone, read before the key is sent: X for Up and Down, Y
      // for Left and Right.
      const float otherBefore =
          step.key == Key::kDown || step.key == Key::kUp ? m_form->m_shrinkX : m_form->m_shrinkY;
      // Stale detector copies show that every arrow key copies both fractions again.
      m_form->m_detector.m_xOff = -1.0f;
      m_form->m_detector.m_yOff = -1.0f;
      // The checks follow directly, so the dialog must have handled the key by the time this
      // returns.
      testing::SendKey(step.key, step.type, step.autoRepeat, step.modifiers);
      const bool isArrow = step.key == Key::kLeft || step.key == Key::kRight ||
                           step.key == Key::kUp || step.key == Key::kDown;
      const bool isThreshold = step.key == Key::kF11 || step.key == Key::kF12;
      // A plain key-down; Alt makes any key a system key.
      const bool pressed =
          step.type == KeyAction::kPress && (step.modifiers & testing::kAltHeld) == 0;
      SCOPED_TRACE("step " + std::to_string(i));
      // Releases and Alt presses pass through these branches too; there the step's value is the
      // unchanged one.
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
        // The detector must have the new threshold at once, not only at the next start-up.
        EXPECT_EQ(m_form->m_detector.m_threshold.load(), m_form->m_cropThreshold);
      }
      if (isArrow && pressed) {
        EXPECT_EQ(m_form->m_detector.m_xOff.load(), m_form->m_shrinkX);
        EXPECT_EQ(m_form->m_detector.m_yOff.load(), m_form->m_shrinkY);
      } else {
        // Still -1 means nothing was copied: threshold keys, releases and keys with Alt held must
        // not touch the detector's fractions.
        EXPECT_EQ(m_form->m_detector.m_xOff.load(), -1.0f);
      }
      if (!step.message.empty()) {
        // The preview keeps its last message, so a release after a press expects the text of that
        // press.
        EXPECT_EQ(Utf8(m_form->m_preview.Message()), Utf8(step.message));
        EXPECT_EQ(m_form->m_preview.MessageDuration(), 2000u);
      } else if (!pressed || !(isArrow || isThreshold)) {
        // Holds only while no earlier step has shown a message, so such steps must stand before
        // the first one that does.
        EXPECT_EQ(Utf8(m_form->m_preview.Message()), "");
      }
      // Leaves only this lambda, skipping the remaining keys once the dialog is gone.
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
  // Baseline for two different counters: first the camera's delivered frames, later the detector's
  // runs.
  int64_t frames = 0;
  RunScript script;
  script.WaitUntil([&] { return framesNow() > 3; }, "the secondary head streams");
  script.Do([] { ClickControl(IDC_MAIN_HEAD); });
  script.WaitUntil([&] { return QuadReported(*m_form); }, "a rectangle is reported");
  script.Do([&] {
    // The keys write detector values while its worker may be reading them. F11 and F12 cancel out
    // (80, 70, 80), as do Right and Left; Y stays at 0.02 until the Up further down.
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
    // Taken after the click, so that the wait below needs three further runs and cannot be met by
    // reports from the first stay on the main head.
    frames = m_form->m_detector.LastReport().runs;
  });
  script.WaitUntil([&] { return m_form->m_detector.LastReport().runs > frames + 2; },
                   "the detector reports again");
  script.Do([] { ClickControl(IDC_SHUTTER); });
  EXPECT_EQ(Run(script), ui::kDialogOk);
  // The shutter has to release the video object although frames were still arriving.
  EXPECT_EQ(m_camera.ObjectsAlive(), 0);
  const cv::Mat saved = ReadSaved((m_directory.Path() / "photo.jpg").string());
  EXPECT_FALSE(saved.empty());
  // Deskewed and cropped to the document, from the 800 × 600 working image.
  EXPECT_LT(saved.cols, 800);
  EXPECT_LT(saved.rows, 600);
}

}  // namespace
}  // namespace velmora
