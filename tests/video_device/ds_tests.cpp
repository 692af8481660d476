// SPDX-License-Identifier: Apache-2.0
// The DirectShow backend's logic against a fake camera behind its seam: display names from device
// paths (and devices without one, as Wine lists them), the media type a start uses, RGB24 samples,
// a device that vanishes, the fallback from Media Foundation, and the contract every video object
// keeps. The same suite runs on Linux and, cross-built, under Wine.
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
#include "jpeg_payloads.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "video_device/directshow/ds_backend.h"
#include "video_device/directshow/ds_video.h"
#include "video_device/fallback_backend.h"
#include "video_device/media_foundation/mf_backend.h"
#include "video_operate_contract.h"

namespace velmora::testing {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr uint8_t kRed[3] = {20, 30, 220};
constexpr uint8_t kBlue[3] = {220, 40, 30};
constexpr uint8_t kDark[3] = {5, 5, 5};
constexpr auto kWait = std::chrono::seconds(10);

// Device paths as Windows spells them for the heads of the identifier table; Wine's devices have
// none, and their friendly name is the V4L2 card name cut at 31 characters.
constexpr char16_t kMainPath[] =
    u"\\\\?\\usb#vid_2e53&pid_4c6b&mi_00#7&1b2c3d4&0&0002#"
    u"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
constexpr char16_t kSecondaryPath[] =
    u"\\\\?\\usb#vid_2e53&pid_7d20&mi_00#7&1b2c3d4&0&0000#"
    u"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
constexpr char16_t kWineMainName[] = u"Document Camera main: Document ";
constexpr char16_t kWineSecondaryName[] = u"Document Camera secondary: Docu";

std::vector<uint8_t> Jpeg(const uint8_t top[3], const uint8_t bottom[3]) {
  return EncodeJpeg(TwoToneBgr(kWidth, kHeight, top, bottom), kWidth, kHeight);
}

// A DIB of the two-tone picture: rows of the frame layout, bottom row first when `bottomUp`.
std::vector<uint8_t> Rgb24(const uint8_t top[3], const uint8_t bottom[3], bool bottomUp) {
  const size_t stride = FrameBytes(kWidth, kHeight) / kHeight;
  std::vector<uint8_t> bytes(stride * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* bgr = y < kHeight / 2 ? top : bottom;
    const int row = bottomUp ? kHeight - 1 - y : y;
    for (int x = 0; x < kWidth; ++x) {
      std::copy_n(bgr, 3, &bytes[static_cast<size_t>(row) * stride + static_cast<size_t>(x) * 3]);
    }
  }
  return bytes;
}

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
                  {FakeDsType(MEDIASUBTYPE_YUY2, kWidth, kHeight)}});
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
  EXPECT_EQ(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_YUY2), 0);
  EXPECT_EQ(fake.LastRunType(), 0u);
  video->Release();
  EXPECT_EQ(fake.OpenSources(), 0);
  EXPECT_EQ(fake.ScopesAlive(), 0);
  EXPECT_EQ(fake.Breaches(), 0);
}

TEST(DsEnumeration, FaultsGiveANegativeCountAndForgetTheOldList) {
  for (const bool noCom : {true, false}) {
    FakeDsSystem fake;
    fake.AddCamera({u"@device:pnp:main", kMainPath, u"Document Camera", {}});
    DsBackend backend(fake);
    ASSERT_EQ(backend.EnumVideoDevice(), 1);
    if (noCom) {
      fake.FailThreadStartUp(true);
    } else {
      fake.FailEnumeration(static_cast<DsStatus>(0x80004005));
    }
    EXPECT_LT(backend.EnumVideoDevice(), 0) << "noCom " << noCom;
    std::u16string name;
    EXPECT_NE(backend.GetDevDisplayName(name, 0), 0);
    EXPECT_EQ(fake.ScopesAlive(), 0);
  }
}

// --- The media type a start uses ---

struct StartCase {
  const char* name;
  std::vector<DsMediaType> types;
  int32_t width;
  int32_t height;
  MediaSubtype subtype;
  std::function<void(FakeDsSystem&)> fault;  // may be empty
  std::optional<uint32_t> typeRun;           // the media type the graph runs in; nothing: refused
};

class DsStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(DsStart, RunsTheFittingTypeOfExactlyTheSize) {
  const StartCase& param = GetParam();
  FakeDsSystem fake;
  fake.AddCamera({u"@device:pnp:main", kMainPath, u"Document Camera", param.types});
  DsBackend backend(fake);
  ASSERT_EQ(backend.EnumVideoDevice(), 1);
  if (param.fault) {
    param.fault(fake);
  }
  IVideoOperate* video = backend.CreateVideoOperate();
  ASSERT_EQ(video->SelectDevice(u"VID_2E53&PID_4C6B Document Camera"), 0);
  const int32_t result = video->StartStream(param.width, param.height, param.subtype);
  EXPECT_EQ(result == 0, param.typeRun.has_value()) << "result " << result;
  EXPECT_EQ(fake.LastRunType(), param.typeRun);
  if (!param.typeRun) {
    EXPECT_EQ(fake.OpenSources(), 0) << "a refused start leaves nothing open";
  }
  video->Release();
  EXPECT_EQ(fake.OpenSources(), 0);
  EXPECT_EQ(fake.ScopesAlive(), 0);
  EXPECT_EQ(fake.Breaches(), 0);
}

const DsMediaType kYuy2Small = FakeDsType(MEDIASUBTYPE_YUY2, 800, 600, 30);
const DsMediaType kMjpgSmall = FakeDsType(MEDIASUBTYPE_MJPG, 800, 600, 30);
const DsMediaType kMjpgSmallSlow = FakeDsType(MEDIASUBTYPE_MJPG, 800, 600, 15);
const DsMediaType kMjpgSmallNoRate = FakeDsType(MEDIASUBTYPE_MJPG, 800, 600, 0);
// Wine's capture pin: RGB24 at the camera's one size, bottom row first.
const DsMediaType kRgbSmall = FakeDsType(kDsRgb24, 800, 600, 30, true);
const DsMediaType kRgbLarge = FakeDsType(kDsRgb24, 1600, 1200, 30, true);

INSTANTIATE_TEST_SUITE_P(
    Cases, DsStart,
    ::testing::Values(
        StartCase{"Mjpg", {kYuy2Small, kMjpgSmall}, 800, 600, MEDIASUBTYPE_MJPG, {}, 1u},
        StartCase{"Yuy2", {kYuy2Small, kMjpgSmall}, 800, 600, MEDIASUBTYPE_YUY2, {}, 0u},
        StartCase{"FastestOfEqualTypesUnknownRateLast",
                  {kMjpgSmallNoRate, kMjpgSmallSlow, kMjpgSmall, kMjpgSmallSlow},
                  800,
                  600,
                  MEDIASUBTYPE_MJPG,
                  {},
                  2u},
        // Wine: the YUY2 retry streams RGB24 at the same size; MJPG never does, so the dialog's
        // order stays MJPG, then YUY2.
        StartCase{"Yuy2RetryTakesRgb24OfTheSize",
                  {kRgbLarge, kRgbSmall},
                  800,
                  600,
                  MEDIASUBTYPE_YUY2,
                  {},
                  1u},
        StartCase{"MjpgIsNotRgb24", {kRgbSmall}, 800, 600, MEDIASUBTYPE_MJPG, {}, std::nullopt},
        StartCase{"Yuy2BeforeRgb24", {kRgbSmall, kYuy2Small}, 800, 600, MEDIASUBTYPE_YUY2, {}, 1u},
        StartCase{"Rgb24OfAnotherSizeRefused",
                  {kRgbSmall},
                  1600,
                  1200,
                  MEDIASUBTYPE_YUY2,
                  {},
                  std::nullopt},
        StartCase{"UnknownSubtype", {kRgbSmall}, 800, 600, kDsRgb24, {}, std::nullopt},
        StartCase{"DeviceCannotBeOpened",
                  {kMjpgSmall},
                  800,
                  600,
                  MEDIASUBTYPE_MJPG,
                  [](FakeDsSystem& f) { f.FailOpen(true); },
                  std::nullopt},
        StartCase{"GraphRefusesTheType",
                  {kMjpgSmall},
                  800,
                  600,
                  MEDIASUBTYPE_MJPG,
                  [](FakeDsSystem& f) { f.RefuseRun(true); },
                  std::nullopt},
        StartCase{"NoComOnTheStreamThread",
                  {kMjpgSmall},
                  800,
                  600,
                  MEDIASUBTYPE_MJPG,
                  [](FakeDsSystem& f) { f.FailThreadStartUp(true); },
                  std::nullopt}),
    ParamName());

// --- Samples ---

struct SampleCase {
  const char* name;
  DsMediaType type;
  std::function<std::vector<std::vector<uint8_t>>()> samples;
  int64_t delivered;
};

class DsSamples : public ::testing::TestWithParam<SampleCase> {};

// Clean samples reach the receivers top row first in blue-green-red; the rest are skipped.
TEST_P(DsSamples, DecodeToTopDownBgrAndSkipTheRest) {
  const SampleCase& param = GetParam();
  FakeDsSystem fake;
  fake.AddCamera({u"@device:sw:wine0", u"", u"Cam", {param.type}});
  DsBackend backend(fake);
  ASSERT_EQ(backend.EnumVideoDevice(), 1);
  for (auto& sample : param.samples()) {
    fake.QueueSample(std::move(sample));
  }
  CountingReceiver receiver;
  IVideoOperate* video = backend.CreateVideoOperate();
  video->AddStreamReceiver(&receiver);
  ASSERT_EQ(video->SelectDevice(u"Cam"), 0);
  ASSERT_EQ(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_YUY2), 0);
  ASSERT_TRUE(fake.WaitForQueueUsed(kWait));
  ASSERT_TRUE(receiver.WaitFor(param.delivered));
  video->StopStream();
  EXPECT_EQ(receiver.Count(), param.delivered);
  const auto last = receiver.LastFrame();
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(last.topLeft[c], kRed[c]) << "channel " << c;
    EXPECT_EQ(last.bottomLeft[c], kBlue[c]) << "channel " << c;
  }
  video->Release();
  EXPECT_EQ(fake.Breaches(), 0);
}

using Samples = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DsSamples,
    ::testing::Values(
        SampleCase{"Rgb24BottomUp", FakeDsType(kDsRgb24, kWidth, kHeight, 30, true),
                   [] { return Samples{Rgb24(kRed, kBlue, true)}; }, 1},
        SampleCase{"Rgb24TopDown", FakeDsType(kDsRgb24, kWidth, kHeight, 30, false),
                   [] { return Samples{Rgb24(kRed, kBlue, false)}; }, 1},
        SampleCase{"Rgb24ShortSamplesSkipped", FakeDsType(kDsRgb24, kWidth, kHeight, 30, true),
                   [] {
                     const auto good = Rgb24(kRed, kBlue, true);
                     return Samples{Truncated(good, good.size() - 1), std::vector<uint8_t>{}, good};
                   },
                   1}),
    ParamName());

// --- A device that vanishes ---

TEST(DsStreaming, DeviceVanishingEndsTheStreamAndTheNextListLacksIt) {
  FakeDsSystem fake;
  fake.AddCamera(
      {u"@device:sw:wine0", u"", kWineMainName, {FakeDsType(MEDIASUBTYPE_MJPG, kWidth, kHeight)}});
  DsBackend backend(fake, DsOptions{3, std::chrono::seconds(5)});
  ASSERT_EQ(backend.EnumVideoDevice(), 1);
  fake.SetRepeatingSample(Jpeg(kRed, kBlue));
  CountingReceiver receiver;
  RecordingListener listener;
  IVideoOperate* video = backend.CreateVideoOperate();
  video->RegisterEventListener(&listener);
  video->AddStreamReceiver(&receiver);
  ASSERT_EQ(video->SelectDevice(kWineMainName), 0);
  ASSERT_EQ(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_MJPG), 0);
  ASSERT_TRUE(receiver.WaitFor(5));
  fake.Vanish();
  ASSERT_TRUE(fake.WaitForNoOpenSource(kWait));
  const int64_t count = receiver.Count();
  EXPECT_FALSE(receiver.WaitFor(count + 1, std::chrono::milliseconds(50)));
  // The snapshot does not wait out its 5 s bound for a stream that is gone.
  EXPECT_NE(video->TakeSnapshot(u"C:\\photo.jpg", 0), 0);
  EXPECT_TRUE(listener.Events().empty());
  EXPECT_NE(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_MJPG), 0);
  video->TeardownStep1();
  video->TeardownStep2();
  video->StopStream();
  video->Release();
  EXPECT_EQ(backend.EnumVideoDevice(), 0);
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
                  {FakeType(MEDIASUBTYPE_MJPG, kWidth, kHeight)}});
  }
  mf.FailThreadStartUp(param.mfCameras < 0);
  for (int i = 0; i < param.dsCameras; ++i) {
    ds.AddCamera(
        {u"@device:sw:wine0", u"", u"DS Camera", {FakeDsType(MEDIASUBTYPE_MJPG, kWidth, kHeight)}});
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
    mf.SetRepeatingSample(Jpeg(kRed, kBlue));
    ds.SetRepeatingSample(Jpeg(kRed, kBlue));
    CountingReceiver receiver;
    IVideoOperate* video = backend.CreateVideoOperate();
    video->AddStreamReceiver(&receiver);
    ASSERT_EQ(video->SelectDevice(name), 0);
    ASSERT_EQ(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_MJPG), 0);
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

// --- The contract every video object keeps ---

class DsRig final : public CameraRig {
 public:
  explicit DsRig(std::chrono::milliseconds snapshotWait)
      : m_backend(m_fake, DsOptions{/*warmupFrames=*/3, snapshotWait}) {
    m_fake.AddCamera({u"@device:pnp:main",
                      kMainPath,
                      u"Document Camera",
                      {FakeDsType(MEDIASUBTYPE_MJPG, kWidth, kHeight)}});
  }
  ~DsRig() override { EXPECT_EQ(m_fake.Breaches(), 0) << "DirectShow used outside its scope"; }
  IVideoOperate* Create() override { return m_backend.CreateVideoOperate(); }
  std::u16string Name() const override { return u"VID_2E53&PID_4C6B Document Camera"; }
  // A moniker name is not a display name.
  std::u16string NotAName() const override { return u"@device:pnp:main"; }
  int32_t Width() const override { return kWidth; }
  int32_t Height() const override { return kHeight; }
  MediaSubtype Subtype() const override { return MEDIASUBTYPE_MJPG; }
  int32_t WarmupFrames() const override { return 3; }
  void SendFrames() override {
    for (int i = 0; i < WarmupFrames(); ++i) {
      m_fake.QueueSample(Jpeg(kDark, kDark));
    }
    m_fake.SetRepeatingSample(Jpeg(kRed, kBlue));
  }
  bool IsGoodFrame(const RecordingListener::Event& event) const override {
    return std::abs(event.topLeft[2] - kRed[2]) <= 14;
  }
  void ExpectEverythingReturned() const override {
    EXPECT_EQ(m_fake.OpenSources(), 0);
    EXPECT_EQ(m_fake.ScopesAlive(), 0);
  }

 private:
  FakeDsSystem m_fake;
  DsBackend m_backend;
};

std::unique_ptr<CameraRig> MakeDsRig(std::chrono::milliseconds snapshotWait) {
  return std::make_unique<DsRig>(snapshotWait);
}

INSTANTIATE_TEST_SUITE_P(Backends, VideoOperateContract,
                         ::testing::Values(CameraRigFactory{"DsFake", &MakeDsRig}), ParamName());

}  // namespace
}  // namespace velmora::testing
