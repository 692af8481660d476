// SPDX-License-Identifier: Apache-2.0
// The pull backends' shared logic (pull_backend.h, pull_stream_video.h), run for Media Foundation
// and DirectShow alike against their fake cameras: enumeration faults, the type a start uses,
// decoding and skipping of samples, head switches, a device that vanishes, snapshots, the stop
// order, and the contract every video object keeps. Cases that only one backend's types can
// express run for that backend alone. The same suites run on Linux and, cross-built, under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "camera_test_support.h"
#include "jpeg_payloads.h"
#include "param_name.h"
#include "pull_rig.h"
#include "video_device/directshow/ds_system.h"
#include "video_operate_contract.h"

namespace velmora::testing {
namespace {

constexpr uint8_t kDark[3] = {5, 5, 5};
constexpr auto kWait = std::chrono::seconds(10);

const PullRigFactory kRigs[] = {{"Mf", &MakeMfRig}, {"Ds", &MakeDsRig}};

// Names a case of a backend × case suite "<backend>_<case>".
struct RigAndCaseName {
  template <typename Case>
  std::string operator()(
      const ::testing::TestParamInfo<std::tuple<PullRigFactory, Case>>& param) const {
    return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
  }
};

// YUY2 rows of `stride` bytes (padding zero): the top half `top`, the bottom half `bottom`, each a
// BT.601 limited-range (Y, U, V) triple.
std::vector<uint8_t> Yuy2(const uint8_t top[3], const uint8_t bottom[3],
                          int stride = kPullWidth * 2) {
  std::vector<uint8_t> bytes(static_cast<size_t>(stride) * kPullHeight, 0);
  for (int y = 0; y < kPullHeight; ++y) {
    const uint8_t* yuv = y < kPullHeight / 2 ? top : bottom;
    for (int x = 0; x < kPullWidth; x += 2) {
      uint8_t* pair = &bytes[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 2];
      pair[0] = yuv[0];
      pair[1] = yuv[1];
      pair[2] = yuv[0];
      pair[3] = yuv[2];
    }
  }
  return bytes;
}
// kPullRed and kPullBlue in YUV.
constexpr uint8_t kRedYuv[3] = {90, 96, 212};
constexpr uint8_t kBlueYuv[3] = {66, 209, 111};

// A DIB of the two-tone picture: rows of the frame layout, bottom row first when `bottomUp`.
std::vector<uint8_t> Rgb24(const uint8_t top[3], const uint8_t bottom[3], bool bottomUp) {
  const size_t stride = FrameBytes(kPullWidth, kPullHeight) / kPullHeight;
  std::vector<uint8_t> bytes(stride * kPullHeight, 0);
  for (int y = 0; y < kPullHeight; ++y) {
    const uint8_t* bgr = y < kPullHeight / 2 ? top : bottom;
    const int row = bottomUp ? kPullHeight - 1 - y : y;
    for (int x = 0; x < kPullWidth; ++x) {
      std::copy_n(bgr, 3, &bytes[static_cast<size_t>(row) * stride + static_cast<size_t>(x) * 3]);
    }
  }
  return bytes;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// --- Enumeration faults ---

struct EnumerationFaultCase {
  const char* name;
  std::function<void(FakePullCamera&)> fault;
};

class PullEnumerationFaults
    : public ::testing::TestWithParam<std::tuple<PullRigFactory, EnumerationFaultCase>> {};

TEST_P(PullEnumerationFaults, GiveANegativeCountAndForgetTheOldList) {
  auto rig = std::get<0>(GetParam()).make({});
  rig->AddCamera(FakeHead::kMain, {});
  ASSERT_EQ(rig->Backend().EnumVideoDevice(), 1);
  std::get<1>(GetParam()).fault(rig->Fake());
  EXPECT_LT(rig->Backend().EnumVideoDevice(), 0);
  std::u16string name;
  EXPECT_NE(rig->Backend().GetDevDisplayName(name, 0), 0);
  EXPECT_EQ(rig->Fake().ScopesAlive(), 0) << "the enumerating thread left the system again";
  EXPECT_EQ(rig->Fake().Breaches(), 0);
}

const EnumerationFaultCase kEnumerationFaults[] = {
    {"NoSystem", [](FakePullCamera& f) { f.FailThreadStartUp(true); }},
    {"EnumerationFails",
     [](FakePullCamera& f) { f.FailEnumeration(static_cast<int32_t>(0x80004005)); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, PullEnumerationFaults,
                         ::testing::Combine(::testing::ValuesIn(kRigs),
                                            ::testing::ValuesIn(kEnumerationFaults)),
                         RigAndCaseName());

// --- The type a start uses ---

struct StartCase {
  const char* name;
  std::vector<FakeFormat> types;
  int32_t width;
  int32_t height;
  MediaSubtype subtype;
  std::function<void(FakePullCamera&)> fault;  // may be empty
  std::optional<uint32_t> typeSet;             // the type set; nothing when refused
};

class PullStart : public ::testing::TestWithParam<std::tuple<PullRigFactory, StartCase>> {};

TEST_P(PullStart, StreamsOnlyWithATypeThatFitsTheSubtypeAndExactlyTheSize) {
  const StartCase& param = std::get<1>(GetParam());
  auto rig = std::get<0>(GetParam()).make({});
  const std::u16string name = rig->AddCamera(FakeHead::kMain, param.types);
  ASSERT_EQ(rig->Backend().EnumVideoDevice(), 1);
  if (param.fault) {
    param.fault(rig->Fake());
  }
  IVideoOperate* video = rig->Backend().CreateVideoOperate();
  ASSERT_EQ(video->SelectDevice(name), 0);
  const int32_t result = video->StartStream(param.width, param.height, param.subtype);
  EXPECT_EQ(result == 0, param.typeSet.has_value()) << "result " << result;
  EXPECT_EQ(rig->Fake().LastType(), param.typeSet);
  if (!param.typeSet) {
    EXPECT_EQ(rig->Fake().OpenSources(), 0) << "a refused start leaves nothing open";
    EXPECT_EQ(rig->Fake().ScopesAlive(), 0);
  }
  video->Release();
  EXPECT_EQ(rig->Fake().OpenSources(), 0);
  EXPECT_EQ(rig->Fake().ScopesAlive(), 0);
  EXPECT_EQ(rig->Fake().Breaches(), 0);
}

const FakeFormat kYuy2Large{MEDIASUBTYPE_YUY2, 1600, 1200, 5};
const FakeFormat kMjpgLarge{MEDIASUBTYPE_MJPG, 1600, 1200, 30};
const FakeFormat kMjpgLargeSlow{MEDIASUBTYPE_MJPG, 1600, 1200, 15};
const FakeFormat kYuy2Small{MEDIASUBTYPE_YUY2, 800, 600, 30};
const FakeFormat kMjpgSmall{MEDIASUBTYPE_MJPG, 800, 600, 30};
const FakeFormat kMjpgSmallSlow{MEDIASUBTYPE_MJPG, 800, 600, 15};
const FakeFormat kMjpgSmallNoRate{MEDIASUBTYPE_MJPG, 800, 600, 0};
const FakeFormat kMjpgHd{MEDIASUBTYPE_MJPG, 1280, 720, 30};
// Wine's capture pin: RGB24 at the camera's one size, bottom row first.
const FakeFormat kRgbSmall{kDsRgb24, 800, 600, 30, 0, true};
const FakeFormat kRgbLarge{kDsRgb24, 1600, 1200, 30, 0, true};

const StartCase kStartCases[] = {
    {"Mjpg", {kYuy2Large, kMjpgLarge}, 1600, 1200, MEDIASUBTYPE_MJPG, {}, 1u},
    {"Yuy2", {kYuy2Large, kMjpgLarge}, 1600, 1200, MEDIASUBTYPE_YUY2, {}, 0u},
    // The secondary head of the table offers YUY2 only: MJPG is refused, so the dialog retries.
    {"MjpgRefusedByYuy2OnlyDevice", {kYuy2Small}, 800, 600, MEDIASUBTYPE_MJPG, {}, std::nullopt},
    {"Yuy2OnlyDeviceAcceptsYuy2", {kYuy2Small}, 800, 600, MEDIASUBTYPE_YUY2, {}, 0u},
    {"SizeMissing", {kMjpgHd, kYuy2Small}, 1600, 1200, MEDIASUBTYPE_MJPG, {}, std::nullopt},
    {"SwappedSizeIsNotTheSize", {kMjpgHd}, 720, 1280, MEDIASUBTYPE_MJPG, {}, std::nullopt},
    {"FastestOfEqualTypes",
     {kMjpgLargeSlow, kYuy2Large, kMjpgLarge, kMjpgLargeSlow},
     1600,
     1200,
     MEDIASUBTYPE_MJPG,
     {},
     2u},
    {"FastestOfEqualTypesUnknownRateLast",
     {kMjpgSmallNoRate, kMjpgSmallSlow, kMjpgSmall, kMjpgSmallSlow},
     800,
     600,
     MEDIASUBTYPE_MJPG,
     {},
     2u},
    {"UnknownSubtype", {kMjpgLarge}, 1600, 1200, MediaSubtype{}, {}, std::nullopt},
    {"NonPositiveSize", {kMjpgLarge}, 1600, 0, MEDIASUBTYPE_MJPG, {}, std::nullopt},
    {"DeviceCannotBeOpened",
     {kMjpgLarge},
     1600,
     1200,
     MEDIASUBTYPE_MJPG,
     [](FakePullCamera& f) { f.FailOpen(true); },
     std::nullopt},
    {"TypeRefusedByTheDevice",
     {kMjpgLarge},
     1600,
     1200,
     MEDIASUBTYPE_MJPG,
     [](FakePullCamera& f) { f.RefuseType(true); },
     std::nullopt},
    {"NoSystemOnTheStreamThread",
     {kMjpgLarge},
     1600,
     1200,
     MEDIASUBTYPE_MJPG,
     [](FakePullCamera& f) { f.FailThreadStartUp(true); },
     std::nullopt},
};

// DirectShow under Wine: the YUY2 retry streams RGB24 at the same size; MJPG never does, so the
// dialog's order stays MJPG, then YUY2.
const StartCase kDsStartCases[] = {
    {"Yuy2RetryTakesRgb24OfTheSize", {kRgbLarge, kRgbSmall}, 800, 600, MEDIASUBTYPE_YUY2, {}, 1u},
    {"MjpgIsNotRgb24", {kRgbSmall}, 800, 600, MEDIASUBTYPE_MJPG, {}, std::nullopt},
    {"Yuy2BeforeRgb24", {kRgbSmall, kYuy2Small}, 800, 600, MEDIASUBTYPE_YUY2, {}, 1u},
    {"Rgb24OfAnotherSizeRefused", {kRgbSmall}, 1600, 1200, MEDIASUBTYPE_YUY2, {}, std::nullopt},
    {"Rgb24IsNotARequestSubtype", {kRgbSmall}, 800, 600, kDsRgb24, {}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, PullStart,
                         ::testing::Combine(::testing::ValuesIn(kRigs),
                                            ::testing::ValuesIn(kStartCases)),
                         RigAndCaseName());
INSTANTIATE_TEST_SUITE_P(DsCases, PullStart,
                         ::testing::Combine(::testing::Values(kRigs[1]),
                                            ::testing::ValuesIn(kDsStartCases)),
                         RigAndCaseName());

// --- Samples ---

using Reads = std::vector<std::optional<std::vector<uint8_t>>>;

struct SampleCase {
  const char* name;
  FakeFormat type;
  MediaSubtype request;
  // Reads in order: a sample, or an empty optional for a gap.
  std::function<Reads()> reads;
  int64_t delivered;
  int tolerance;  // of the delivered colours: JPEG and YUV round, a DIB is copied
};

class PullSamples : public ::testing::TestWithParam<std::tuple<PullRigFactory, SampleCase>> {};

// Every sample that decodes cleanly reaches the receivers as top-down BGR; everything else is
// skipped, and the stream goes on.
TEST_P(PullSamples, DecodeCleanSamplesAndSkipTheRest) {
  const SampleCase& param = std::get<1>(GetParam());
  auto rig = std::get<0>(GetParam()).make({});
  const std::u16string name = rig->AddCamera(FakeHead::kMain, {param.type});
  ASSERT_EQ(rig->Backend().EnumVideoDevice(), 1);
  for (const auto& read : param.reads()) {
    if (read) {
      rig->Fake().QueueSample(*read);
    } else {
      rig->Fake().QueueGap();
    }
  }
  CountingReceiver receiver;
  IVideoOperate* video = rig->Backend().CreateVideoOperate();
  video->AddStreamReceiver(&receiver);
  ASSERT_EQ(video->SelectDevice(name), 0);
  ASSERT_EQ(video->StartStream(kPullWidth, kPullHeight, param.request), 0);
  // Once every read is used and the stream is joined, the count is final.
  ASSERT_TRUE(rig->Fake().WaitForQueueUsed(kWait));
  ASSERT_TRUE(receiver.WaitFor(param.delivered));
  video->StopStream();
  EXPECT_EQ(receiver.Count(), param.delivered);
  const auto last = receiver.LastFrame();
  EXPECT_EQ(last.width, kPullWidth);
  EXPECT_EQ(last.height, kPullHeight);
  EXPECT_EQ(last.length, static_cast<int32_t>(FrameBytes(kPullWidth, kPullHeight)));
  // Red on top and blue at the bottom, in blue-green-red byte order.
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(last.topLeft[c], kPullRed[c], param.tolerance) << "channel " << c;
    EXPECT_NEAR(last.bottomLeft[c], kPullBlue[c], param.tolerance) << "channel " << c;
  }
  video->Release();
  EXPECT_EQ(rig->Fake().Breaches(), 0);
}

const FakeFormat kMjpg{MEDIASUBTYPE_MJPG, kPullWidth, kPullHeight};
const FakeFormat kYuy2{MEDIASUBTYPE_YUY2, kPullWidth, kPullHeight};

const SampleCase kSampleCases[] = {
    {"MjpgClean", kMjpg, MEDIASUBTYPE_MJPG,
     [] {
       return Reads{PullJpeg(kPullRed, kPullBlue), PullJpeg(kPullRed, kPullBlue)};
     },
     2, 14},
    // UVC cameras leave the Huffman tables out; the standard ones apply.
    {"MjpgWithoutHuffmanTables", kMjpg, MEDIASUBTYPE_MJPG,
     [] { return Reads{StripHuffmanTables(PullJpeg(kPullRed, kPullBlue))}; }, 1, 14},
    {"MjpgCorruptSamplesSkipped", kMjpg, MEDIASUBTYPE_MJPG,
     [] {
       const auto good = PullJpeg(kPullRed, kPullBlue);
       auto flipped = good;
       for (size_t i = flipped.size() / 2; i < flipped.size() - 2; i += 7) {
         flipped[i] = 0xFF;  // markers strewn through the entropy data
       }
       return Reads{Truncated(good, good.size() / 2), std::vector<uint8_t>(good.size(), 0x42),
                    flipped, good};
     },
     1, 14},
    {"MjpgOfAnotherSizeSkipped", kMjpg, MEDIASUBTYPE_MJPG,
     [] {
       return Reads{PullJpeg(kPullBlue, kPullRed, kPullWidth * 2, kPullHeight * 2),
                    PullJpeg(kPullRed, kPullBlue)};
     },
     1, 14},
    {"EmptySamplesAndGapsSkipped", kMjpg, MEDIASUBTYPE_MJPG,
     [] {
       return Reads{std::nullopt, std::vector<uint8_t>{}, PullJpeg(kPullRed, kPullBlue),
                    std::nullopt};
     },
     1, 14},
    {"Yuy2", kYuy2, MEDIASUBTYPE_YUY2, [] { return Reads{Yuy2(kRedYuv, kBlueYuv)}; }, 1, 14},
    {"Yuy2ShortSamplesSkipped", kYuy2, MEDIASUBTYPE_YUY2,
     [] {
       const auto good = Yuy2(kRedYuv, kBlueYuv);
       return Reads{Truncated(good, good.size() - 1), Truncated(good, good.size() / 2), good};
     },
     1, 14},
};

// Media Foundation gives a row stride with its uncompressed types.
const SampleCase kMfSampleCases[] = {
    {"Yuy2PaddedRowsOfTheGivenStride",
     FakeFormat{MEDIASUBTYPE_YUY2, kPullWidth, kPullHeight, 30, kPullWidth * 2 + 16},
     MEDIASUBTYPE_YUY2,
     [] {
       const auto padded = Yuy2(kRedYuv, kBlueYuv, kPullWidth * 2 + 16);
       // Rows read as packed would be short of the padded length.
       return Reads{Truncated(padded, kPullWidth * 2 * kPullHeight), padded};
     },
     1, 14},
};

// DirectShow under Wine streams RGB24 DIBs for a YUY2 start.
const SampleCase kDsSampleCases[] = {
    {"Rgb24BottomUp", FakeFormat{kDsRgb24, kPullWidth, kPullHeight, 30, 0, true}, MEDIASUBTYPE_YUY2,
     [] { return Reads{Rgb24(kPullRed, kPullBlue, true)}; }, 1, 0},
    {"Rgb24TopDown", FakeFormat{kDsRgb24, kPullWidth, kPullHeight, 30, 0, false}, MEDIASUBTYPE_YUY2,
     [] { return Reads{Rgb24(kPullRed, kPullBlue, false)}; }, 1, 0},
    {"Rgb24ShortSamplesSkipped", FakeFormat{kDsRgb24, kPullWidth, kPullHeight, 30, 0, true},
     MEDIASUBTYPE_YUY2,
     [] {
       const auto good = Rgb24(kPullRed, kPullBlue, true);
       return Reads{Truncated(good, good.size() - 1), std::vector<uint8_t>{}, good};
     },
     1, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, PullSamples,
                         ::testing::Combine(::testing::ValuesIn(kRigs),
                                            ::testing::ValuesIn(kSampleCases)),
                         RigAndCaseName());
INSTANTIATE_TEST_SUITE_P(MfCases, PullSamples,
                         ::testing::Combine(::testing::Values(kRigs[0]),
                                            ::testing::ValuesIn(kMfSampleCases)),
                         RigAndCaseName());
INSTANTIATE_TEST_SUITE_P(DsCases, PullSamples,
                         ::testing::Combine(::testing::Values(kRigs[1]),
                                            ::testing::ValuesIn(kDsSampleCases)),
                         RigAndCaseName());

// --- A streaming two-head camera ---

class PullStreaming : public ::testing::TestWithParam<PullRigFactory> {
 protected:
  void SetUp() override {
    m_secondary = m_rig->AddCamera(FakeHead::kSecondary, {kYuy2});
    m_main = m_rig->AddCamera(FakeHead::kMain,
                              {FakeFormat{MEDIASUBTYPE_YUY2, kPullWidth, kPullHeight, 5}, kMjpg});
    ASSERT_EQ(m_rig->Backend().EnumVideoDevice(), 2);
  }

  void TearDown() override {
    EXPECT_EQ(Fake().OpenSources(), 0);
    EXPECT_EQ(Fake().ScopesAlive(), 0);
    EXPECT_EQ(Fake().Breaches(), 0) << "the system used outside its thread's scope";
  }

  FakePullCamera& Fake() { return m_rig->Fake(); }

  // A video object with the receiver and the listener registered, streaming the main head.
  IVideoOperate* Start(MediaSubtype subtype = MEDIASUBTYPE_MJPG) {
    IVideoOperate* video = m_rig->Backend().CreateVideoOperate();
    video->Initialize();
    video->RegisterEventListener(&m_listener);
    video->AddStreamReceiver(&m_receiver);
    EXPECT_EQ(video->SelectDevice(m_main), 0);
    EXPECT_EQ(video->StartStream(kPullWidth, kPullHeight, subtype), 0);
    return video;
  }

  std::unique_ptr<PullRig> m_rig =
      GetParam().make(PullOptions{/*warmupFrames=*/3, std::chrono::milliseconds(2000)});
  std::u16string m_secondary;
  std::u16string m_main;
  CountingReceiver m_receiver;
  RecordingListener m_listener;
};

TEST_P(PullStreaming, Yuy2RetryAfterMjpgRefusalStreamsOnTheSameObject) {
  Fake().SetRepeatingSample(Yuy2(kRedYuv, kBlueYuv));
  IVideoOperate* video = m_rig->Backend().CreateVideoOperate();
  video->AddStreamReceiver(&m_receiver);
  ASSERT_EQ(video->SelectDevice(m_secondary), 0);
  EXPECT_NE(video->StartStream(kPullWidth, kPullHeight, MEDIASUBTYPE_MJPG), 0);
  ASSERT_EQ(video->StartStream(kPullWidth, kPullHeight, MEDIASUBTYPE_YUY2), 0);
  ASSERT_TRUE(m_receiver.WaitFor(3));
  EXPECT_NEAR(m_receiver.LastFrame().topLeft[2], kPullRed[2], 14);
  video->Release();
}

TEST_P(PullStreaming, SwitchingHeadsClosesOneSourceBeforeOpeningTheNext) {
  Fake().SetRepeatingSample(PullJpeg(kPullRed, kPullBlue));
  IVideoOperate* video = Start();
  ASSERT_TRUE(m_receiver.WaitFor(2));
  video->StopStream();
  ASSERT_EQ(video->SelectDevice(m_secondary), 0);
  Fake().SetRepeatingSample(Yuy2(kRedYuv, kBlueYuv));
  ASSERT_EQ(video->StartStream(kPullWidth, kPullHeight, MEDIASUBTYPE_YUY2), 0);
  const int64_t base = m_receiver.Count();
  ASSERT_TRUE(m_receiver.WaitFor(base + 2));
  // And back, without StopStream: SelectDevice stops the running head itself.
  ASSERT_EQ(video->SelectDevice(m_main), 0);
  Fake().SetRepeatingSample(PullJpeg(kPullRed, kPullBlue));
  ASSERT_EQ(video->StartStream(kPullWidth, kPullHeight, MEDIASUBTYPE_MJPG), 0);
  ASSERT_TRUE(m_receiver.WaitFor(m_receiver.Count() + 2));
  EXPECT_EQ(Fake().MostOpenSources(), 1);
  video->Release();
}

TEST_P(PullStreaming, DeviceVanishingEndsTheStreamQuietlyAndTheNextListLacksIt) {
  Fake().SetRepeatingSample(PullJpeg(kPullRed, kPullBlue));
  IVideoOperate* video = Start();
  ASSERT_TRUE(m_receiver.WaitFor(5));
  Fake().Vanish();
  // The stream thread meets the end, closes its source and leaves; no frame follows.
  ASSERT_TRUE(Fake().WaitForNoOpenSource(kWait));
  const int64_t count = m_receiver.Count();
  EXPECT_FALSE(m_receiver.WaitFor(count + 1, std::chrono::milliseconds(50)));
  // A snapshot does not wait out its bound for a stream that is gone, and sends nothing.
  EXPECT_NE(video->TakeSnapshot(u"C:\\photo.jpg", 0), 0);
  EXPECT_TRUE(m_listener.Events().empty());
  // Starting it again fails cleanly; the dialog's teardown then runs as always.
  EXPECT_NE(video->StartStream(kPullWidth, kPullHeight, MEDIASUBTYPE_MJPG), 0);
  video->TeardownStep1();
  video->TeardownStep2();
  video->StopStream();
  video->Release();
  EXPECT_EQ(m_rig->Backend().EnumVideoDevice(), 0);
}

// No sample ever comes: the read blocks. The snapshot gives up after its bound, and the stop
// still returns, because it interrupts the pending read.
TEST_P(PullStreaming, SnapshotWithNoFrameComingGivesUpAndStopStillReturns) {
  auto quick = GetParam().make(PullOptions{3, std::chrono::milliseconds(100)});
  const std::u16string name = quick->AddCamera(FakeHead::kMain, {kMjpg});
  IVideoOperate* video = quick->Backend().CreateVideoOperate();
  video->RegisterEventListener(&m_listener);
  EXPECT_NE(video->TakeSnapshot(u"C:\\a.jpg", 0), 0) << "not streaming";
  ASSERT_EQ(video->SelectDevice(name), 0);
  ASSERT_EQ(video->StartStream(kPullWidth, kPullHeight, MEDIASUBTYPE_MJPG), 0);
  EXPECT_NE(video->TakeSnapshot(u"C:\\a.jpg", 0), 0) << "no frame within the bound";
  EXPECT_TRUE(m_listener.Events().empty());
  video->Release();
  EXPECT_GE(quick->Fake().Interrupts(), 1);
  EXPECT_EQ(quick->Fake().SamplesRead(), 0);
  EXPECT_EQ(quick->Fake().OpenSources(), 0);
  EXPECT_EQ(quick->Fake().Breaches(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, PullStreaming, ::testing::ValuesIn(kRigs), ParamName());

// --- The contract every video object keeps ---

class PullContractRig final : public CameraRig {
 public:
  PullContractRig(const PullRigFactory& factory, std::chrono::milliseconds snapshotWait)
      : m_rig(factory.make(PullOptions{/*warmupFrames=*/3, snapshotWait})),
        m_name(m_rig->AddCamera(FakeHead::kMain, {kMjpg})) {}
  ~PullContractRig() override {
    EXPECT_EQ(m_rig->Fake().Breaches(), 0) << "the system used outside its thread's scope";
  }
  IVideoOperate* Create() override { return m_rig->Backend().CreateVideoOperate(); }
  std::u16string Name() const override { return m_name; }
  // A symbolic link or a moniker name is not a display name.
  std::u16string NotAName() const override { return m_rig->LocationOf(FakeHead::kMain); }
  int32_t Width() const override { return kPullWidth; }
  int32_t Height() const override { return kPullHeight; }
  MediaSubtype Subtype() const override { return MEDIASUBTYPE_MJPG; }
  int32_t WarmupFrames() const override { return 3; }
  void SendFrames() override {
    for (int i = 0; i < WarmupFrames(); ++i) {
      m_rig->Fake().QueueSample(PullJpeg(kDark, kDark));
    }
    m_rig->Fake().SetRepeatingSample(PullJpeg(kPullRed, kPullBlue));
  }
  bool IsGoodFrame(const RecordingListener::Event& event) const override {
    return std::abs(event.topLeft[2] - kPullRed[2]) <= 14;
  }
  void ExpectEverythingReturned() const override {
    EXPECT_EQ(m_rig->Fake().OpenSources(), 0);
    EXPECT_EQ(m_rig->Fake().ScopesAlive(), 0);
  }

 private:
  const std::unique_ptr<PullRig> m_rig;
  const std::u16string m_name;
};

std::unique_ptr<CameraRig> MakeMfContractRig(std::chrono::milliseconds snapshotWait) {
  return std::make_unique<PullContractRig>(kRigs[0], snapshotWait);
}

std::unique_ptr<CameraRig> MakeDsContractRig(std::chrono::milliseconds snapshotWait) {
  return std::make_unique<PullContractRig>(kRigs[1], snapshotWait);
}

INSTANTIATE_TEST_SUITE_P(Backends, VideoOperateContract,
                         ::testing::Values(CameraRigFactory{"MfFake", &MakeMfContractRig},
                                           CameraRigFactory{"DsFake", &MakeDsContractRig}),
                         ParamName());

}  // namespace
}  // namespace velmora::testing
