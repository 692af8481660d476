// SPDX-License-Identifier: Apache-2.0
// The backend table and the choice VELMORA_CAMERA makes in it.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "param_name.h"
#include "video_device/video_backend.h"

namespace velmora {
namespace {

std::unique_ptr<VideoBackend> MakeNothing() {
  return nullptr;
}

const std::array<VideoBackendEntry, 3> kTable = {{
    {"camera", &MakeNothing, true},
    {"simulated", &MakeNothing, false},
    {"other", &MakeNothing, true},
}};

struct ChoiceCase {
  const char* name;
  std::span<const VideoBackendEntry> table;
  const char* choice;
  const char* expected;  // nullptr: no backend
};

class ChooseVideoBackendTest : public ::testing::TestWithParam<ChoiceCase> {};

// Catches a choice that ignores the variable, takes a later default, or falls back to a backend
// that is not the default (the simulated camera must never stand in for real cameras).
TEST_P(ChooseVideoBackendTest, PicksTheNamedBackendElseTheDefault) {
  const VideoBackendEntry* entry = ChooseVideoBackend(GetParam().table, GetParam().choice);
  if (GetParam().expected == nullptr) {
    EXPECT_EQ(entry, nullptr);
  } else {
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string_view(entry->name), GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseVideoBackendTest,
    ::testing::Values(ChoiceCase{"Unset", kTable, nullptr, "camera"},
                      ChoiceCase{"Named", kTable, "simulated", "simulated"},
                      ChoiceCase{"NamedLaterDefault", kTable, "other", "other"},
                      ChoiceCase{"UnknownName", kTable, "directshow", "camera"},
                      ChoiceCase{"EmptyName", kTable, "", "camera"},
                      ChoiceCase{"NameCaseMatters", kTable, "Simulated", "camera"},
                      ChoiceCase{"NoDefault", std::span(kTable).subspan(1, 1), nullptr, nullptr},
                      ChoiceCase{"EmptyTable", {}, "simulated", nullptr}),
    velmora::testing::ParamName());

// Catches a build that registers no simulated camera, or more than one default.
TEST(VideoBackendTable, HasTheSimulatedCameraAndAtMostOneDefault) {
  int defaults = 0;
  bool simulated = false;
  for (const VideoBackendEntry& entry : VideoBackendTable()) {
    ASSERT_NE(entry.make, nullptr) << entry.name;
    defaults += entry.isDefault ? 1 : 0;
    simulated = simulated || std::string_view(entry.name) == "simulated";
  }
  EXPECT_TRUE(simulated);
  EXPECT_LE(defaults, 1);
  // Real cameras by default: V4L2 on Linux; on Windows Media Foundation, else DirectShow.
#if defined(__linux__) || defined(_WIN32)
  const VideoBackendEntry* chosen = ChooseVideoBackend(VideoBackendTable(), nullptr);
  ASSERT_NE(chosen, nullptr);
#if defined(_WIN32)
  EXPECT_EQ(std::string_view(chosen->name), "system");
#else
  EXPECT_EQ(std::string_view(chosen->name), "v4l2");
#endif
#endif
}

}  // namespace
}  // namespace velmora
