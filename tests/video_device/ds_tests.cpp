// SPDX-License-Identifier: Apache-2.0
// The DirectShow backend's own logic against a fake camera behind its seam: display names from
// device paths (and devices without one, as Wine lists them), and the fallback from Media
// Foundation. What it shares with the other pull backends (the type a start uses, RGB24 samples, a
// device that vanishes, the contract) is tested in pull_backend_tests.cpp. The same suite runs on
// Linux and, cross-built, under Wine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera_test_support.h"
#include "fake_ds_camera.h"
#include "fake_mf_camera.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "pull_rig.h"
#include "video_device/directshow/ds_backend.h"
#include "video_device/fallback_backend.h"
#include "video_device/media_foundation/mf_backend.h"

namespace velmora::testing {
namespace {

// Wine's devices have no device path, and their friendly name is the V4L2 card name cut at 31
// characters.
constexpr char16_t kWineMainName[] = u"Document Camera main: Document ";
constexpr char16_t kWineSecondaryName[] = u"Document Camera secondary: Docu";

std::vector<std::string> NamesOf(DsBackend& backend, int32_t count) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    std::u16string name;
    EXPECT_EQ(backend.GetDevDisplayName(name, i), 0);
    names.push_back(platform::WideToUtf8(name));
  }
  return names;
}

// --- Enumeration ---

// A device without a path has no USB identifiers and is listed by its friendly name alone; twins
// stay apart; each name opens its own device.
TEST(DsEnumeration, NamesFromDevicePathsOrFriendlyNamesAndEachOpensItsDevice) {
  FakeDsSystem fake;
  fake.AddCamera({u"@device:pnp:main", kMainPath, u"Document Camera", {}});
  fake.AddCamera({u"@device:sw:wine0", u"", kWineMainName, {}});
  fake.AddCamera({u"@device:pnp:secondary", kSecondaryPath, u"Document Camera", {}});
  fake.AddCamera({u"@device:sw:wine2", u"", kWineSecondaryName, {}});
  fake.AddCamera({u"@device:sw:twin",
                  u"",
                  kWineSecondaryName,
                  {FakeDsType(MEDIASUBTYPE_YUY2, kPullWidth, kPullHeight)}});
  DsBackend backend(fake);
  ASSERT_EQ(backend.EnumVideoDevice(), 5);
  EXPECT_EQ(NamesOf(backend, 5),
            (std::vector<std::string>{
                "VID_2E53&PID_4C6B Document Camera", "Document Camera main: Document ",
                "VID_2E53&PID_7D20 Document Camera", "Document Camera secondary: Docu",
                "Document Camera secondary: Docu (2)"}));
  EXPECT_EQ(
      platform::WideToUtf8(backend.LocationOfDisplayName(u"Document Camera secondary: Docu (2)")),
      "@device:sw:twin");
  // A location is not a display name.
  EXPECT_TRUE(backend.LocationOfDisplayName(u"@device:sw:twin").empty());
  IVideoOperate* video = backend.CreateVideoOperate();
  ASSERT_EQ(video->SelectDevice(u"Document Camera secondary: Docu (2)"), 0);
  EXPECT_EQ(video->StartStream(kPullWidth, kPullHeight, MEDIASUBTYPE_YUY2), 0);
  EXPECT_EQ(fake.LastType(), 0u);
  video->Release();
  EXPECT_EQ(fake.OpenSources(), 0);
  EXPECT_EQ(fake.ScopesAlive(), 0);
  EXPECT_EQ(fake.Breaches(), 0);
}

// --- Media Foundation first, else DirectShow ---

struct FallbackCase {
  const char* name;
  int mfCameras;      // -1: Media Foundation cannot start (its DLLs missing)
  int dsCameras;      // -1: COM cannot start
  int32_t count;      // the enumeration's result
  const char* first;  // the display name of device 0; nullptr when there is none
};

class SystemCameraFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(SystemCameraFallback, ListsTheFirstBackendWithACameraAndStreamsFromIt) {
  const FallbackCase& param = GetParam();
  FakeMfSystem mf;
  FakeDsSystem ds;
  for (int i = 0; i < param.mfCameras; ++i) {
    mf.AddCamera({u"\\\\?\\usb#vid_2e53&pid_4c6b&mi_00#7&1&0&0002#{e5323777}\\global",
                  u"MF Camera",
                  {FakeType(MEDIASUBTYPE_MJPG, kPullWidth, kPullHeight)}});
  }
  mf.FailThreadStartUp(param.mfCameras < 0);
  for (int i = 0; i < param.dsCameras; ++i) {
    ds.AddCamera({u"@device:sw:wine0",
                  u"",
                  u"DS Camera",
                  {FakeDsType(MEDIASUBTYPE_MJPG, kPullWidth, kPullHeight)}});
  }
  ds.FailThreadStartUp(param.dsCameras < 0);
  std::vector<FallbackBackend::Choice> choices;
  choices.push_back({"Media Foundation", std::make_unique<MfBackend>(mf)});
  choices.push_back({"DirectShow", std::make_unique<DsBackend>(ds)});
  FallbackBackend backend(std::move(choices));
  ASSERT_EQ(backend.InitialLib(), 0);
  ASSERT_EQ(backend.EnumVideoDevice(), param.count);
  std::u16string name;
  ASSERT_EQ(backend.GetDevDisplayName(name, 0) == 0, param.first != nullptr);
  if (param.first != nullptr) {
    EXPECT_EQ(platform::WideToUtf8(name), param.first);
    mf.SetRepeatingSample(PullJpeg(kPullRed, kPullBlue));
    ds.SetRepeatingSample(PullJpeg(kPullRed, kPullBlue));
    CountingReceiver receiver;
    IVideoOperate* video = backend.CreateVideoOperate();
    video->AddStreamReceiver(&receiver);
    ASSERT_EQ(video->SelectDevice(name), 0);
    ASSERT_EQ(video->StartStream(kPullWidth, kPullHeight, MEDIASUBTYPE_MJPG), 0);
    EXPECT_TRUE(receiver.WaitFor(2));
    video->Release();
  }
  EXPECT_EQ(backend.ReleaseLib(), 0);
  EXPECT_EQ(mf.OpenSources() + ds.OpenSources(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemCameraFallback,
    ::testing::Values(FallbackCase{"MediaFoundationListsOne", 1, 1, 1,
                                   "VID_2E53&PID_4C6B MF Camera"},
                      FallbackCase{"MediaFoundationListsNone", 0, 1, 1, "DS Camera"},
                      FallbackCase{"MediaFoundationMissing", -1, 1, 1, "DS Camera"},
                      FallbackCase{"NeitherListsOne", 0, 0, 0, nullptr},
                      FallbackCase{"MediaFoundationMissingDirectShowListsNone", -1, 0, 0, nullptr},
                      FallbackCase{"NeitherStarts", -1, -1, -1, nullptr}),
    ParamName());

}  // namespace
}  // namespace velmora::testing
