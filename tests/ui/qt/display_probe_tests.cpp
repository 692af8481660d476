// SPDX-License-Identifier: Apache-2.0
// The display probe on its own: the screen a DISPLAY names, platform names, and what it decides for
// environments that Qt would end the process in, or show the dialog to no one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "environment.h"
#include "param_name.h"
#include "ui/qt/dialog/display_probe.h"

namespace velmora::ui {
namespace {

struct ScreenCase {
  const char* name;
  const char* display;
  int screen;
};

class ScreenNumber : public ::testing::TestWithParam<ScreenCase> {};

// Catches a screen read from the wrong part of DISPLAY: Qt aborts on a screen the server lacks, so
// the probe compares this number with the server's count.
TEST_P(ScreenNumber, ComesFromTheDigitsAfterTheLastDot) {
  EXPECT_EQ(ScreenNumberOf(GetParam().display), GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenNumber,
                         ::testing::Values(ScreenCase{"Plain", ":0", 0},
                                           ScreenCase{"SecondScreen", ":0.1", 1},
                                           ScreenCase{"HostAndScreen", "host.example:10.2", 2},
                                           ScreenCase{"DottedHostOnly", "10.0.0.1:3", 0},
                                           ScreenCase{"Empty", "", 0}),
                         velmora::testing::ParamName());

TEST(PlatformNames, CompareRegardlessOfCaseAndKnowTheHeadlessOnes) {
  EXPECT_TRUE(SamePlatformName("XCB", "xcb"));
  EXPECT_FALSE(SamePlatformName("xcb", "xcb2"));
  EXPECT_TRUE(IsHeadlessPlatform("offscreen"));
  EXPECT_TRUE(IsHeadlessPlatform("Minimal"));
  EXPECT_FALSE(IsHeadlessPlatform("xcb"));
}

// The environment of one case, restored afterwards.
class ScopedVariables {
 public:
  ScopedVariables(std::vector<std::pair<const char*, const char*>> settings) {
    for (const auto& [name, value] : settings) {
      m_saved.push_back({name, velmora::testing::Environment(name)});
      if (value != nullptr) {
        velmora::testing::SetEnvironment(name, value);
      } else {
        velmora::testing::UnsetEnvironment(name);
      }
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        velmora::testing::SetEnvironment(name, value->c_str());
      } else {
        velmora::testing::UnsetEnvironment(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

struct PlatformCase {
  const char* name;
  const char* qpaPlatform;
  const char* allowHeadless;
  bool starts;
  const char* said;  // part of the refusal, or of the platform that starts
};

class PlatformDecision : public ::testing::TestWithParam<PlatformCase> {};

// Catches a dialog no one can see (a headless platform the host's environment happens to name), and
// a platform Qt would end the process with when its device is missing.
TEST_P(PlatformDecision, StartsOnlyWhatCanBeCheckedOrWasAskedFor) {
  const PlatformCase& c = GetParam();
  const ScopedVariables environment({{"QT_QPA_PLATFORM", c.qpaPlatform},
                                     {kAllowHeadlessVariable, c.allowHeadless},
                                     {"DISPLAY", nullptr},
                                     {"WAYLAND_DISPLAY", nullptr}});
  std::string refusal;
  std::string platform;
  EXPECT_EQ(GuiPlatformCanStart(&refusal, &platform), c.starts) << refusal;
  EXPECT_NE((c.starts ? platform : refusal).find(c.said), std::string::npos)
      << (c.starts ? platform : refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformDecision,
    ::testing::Values(
        PlatformCase{"HeadlessNotAskedFor", "offscreen", nullptr, false, kAllowHeadlessVariable},
        PlatformCase{"HeadlessAskedFor", "offscreen", "1", true, "offscreen"},
        PlatformCase{"MinimalNotAskedFor", "minimal", "0", false, "shows the dialog to no one"},
        PlatformCase{"NoDisplayAtAll", nullptr, nullptr, false, "no display answers"},
        PlatformCase{"XcbWithoutDisplayThenHeadlessAskedFor", "xcb;offscreen", "1", true,
                     "offscreen"},
        PlatformCase{"NothingThatStarts", "xcb", nullptr, false, "can start"}),
    velmora::testing::ParamName());

}  // namespace
}  // namespace velmora::ui
