// SPDX-License-Identifier: Apache-2.0
// The Media Foundation backend's logic against a fake camera behind its seam: display names from
// symbolic links, the exact-type start, decoding and skipping of samples, a device that vanishes,
// snapshots, and the stop order. The same suite runs on Linux and, cross-built, under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "camera_test_support.h"
#include "fake_mf_camera.h"
#include "jpeg_payloads.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "video_device/media_foundation/mf_backend.h"
#include "video_device/media_foundation/mf_device_names.h"
#include "video_device/media_foundation/mf_video.h"
#include "video_operate_contract.h"

namespace velmora::testing {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr uint8_t kRed[3] = {20, 30, 220};
constexpr uint8_t kBlue[3] = {220, 40, 30};
constexpr uint8_t kDark[3] = {5, 5, 5};
constexpr auto kWait = std::chrono::seconds(10);

// Links as Windows spells them for the heads of the identifier table, and for a camera that is
// not on USB.
constexpr char16_t kSecondaryLink[] =
    u"\\\\?\\usb#vid_2e53&pid_7d20&mi_00#7&1b2c3d4&0&0000#"
    u"{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
constexpr char16_t kMainLink[] =
    u"\\\\?\\usb#vid_2e53&pid_4c6b&mi_00#7&1b2c3d4&0&0002#"
    u"{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
constexpr char16_t kVirtualLink[] =
    u"\\\\?\\root#image#0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";

std::vector<uint8_t> Jpeg(const uint8_t top[3], const uint8_t bottom[3], int width = kWidth,
                          int height = kHeight) {
  return EncodeJpeg(TwoToneBgr(width, height, top, bottom), width, height);
}

// YUY2 rows of `stride` bytes (padding zero): the top half `top`, the bottom half `bottom`, each a
// BT.601 limited-range (Y, U, V) triple.
std::vector<uint8_t> Yuy2(const uint8_t top[3], const uint8_t bottom[3], int stride = kWidth * 2) {
  std::vector<uint8_t> bytes(static_cast<size_t>(stride) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* yuv = y < kHeight / 2 ? top : bottom;
    for (int x = 0; x < kWidth; x += 2) {
      uint8_t* pair = &bytes[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 2];
      pair[0] = yuv[0];
      pair[1] = yuv[1];
      pair[2] = yuv[0];
      pair[3] = yuv[2];
    }
  }
  return bytes;
}
// kRed and kBlue in YUV.
constexpr uint8_t kRedYuv[3] = {90, 96, 212};
constexpr uint8_t kBlueYuv[3] = {66, 209, 111};

// --- Display names ---

struct NameCase {
  const char* name;
  std::u16string link;
  std::u16string friendlyName;
  std::u16string displayName;
};

class MfDisplayNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(MfDisplayNames, CarryTheUpperCasedUsbIdentifiersOfTheLink) {
  const NameCase& param = GetParam();
  const auto names = DisplayNamesOf({{param.link, param.friendlyName}});
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(platform::WideToUtf8(names[0]), platform::WideToUtf8(param.displayName));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MfDisplayNames,
    ::testing::Values(
        NameCase{"SecondaryHead", kSecondaryLink, u"Document Camera",
                 u"VID_2E53&PID_7D20 Document Camera"},
        NameCase{"MainHead", kMainLink, u"Document Camera", u"VID_2E53&PID_4C6B Document Camera"},
        NameCase{"UpperCaseLinkAndLetterDigits",
                 u"\\\\?\\USB#VID_3A91&PID_1a2d#5&ab&0&1#{e5323777-f976-4f5b-9b55-b94699c46e44}",
                 u"HD Camera", u"VID_3A91&PID_1A2D HD Camera"},
        NameCase{"NotOnUsb", kVirtualLink, u"Virtual Camera", u"Virtual Camera"},
        NameCase{"ThreeDigitVendor", u"\\\\?\\usb#vid_2e5&pid_4c6b#1", u"Odd", u"Odd"},
        NameCase{"FiveDigitProduct", u"\\\\?\\usb#vid_2e53&pid_4c6b0#1", u"Odd", u"Odd"},
        NameCase{"FalseStartBeforeTheIdentifiers", u"\\\\?\\usb#vid_xy#vid_2e53&pid_5f18#1", u"Cam",
                 u"VID_2E53&PID_5F18 Cam"},
        NameCase{"NoFriendlyName", kMainLink, u"", u"VID_2E53&PID_4C6B Camera"},
        NameCase{"ChineseFriendlyName", kMainLink, u"高拍仪", u"VID_2E53&PID_4C6B 高拍仪"}),
    ParamName());

// --- Enumeration ---

TEST(MfEnumeration, ListsDevicesInTheSystemsOrderWithUniqueNames) {
  FakeMfSystem fake;
  fake.AddCamera({kMainLink, u"Document Camera", {}});
  fake.AddCamera({kVirtualLink, u"Virtual Camera", {}});
  fake.AddCamera({kSecondaryLink, u"Document Camera", {}});
  // A second camera of the same model: same identifiers, same friendly name.
  fake.AddCamera({u"\\\\?\\usb#vid_2e53&pid_4c6b&mi_00#8&99&0&0002#{e5323777}\\global",
                  u"Document Camera",
                  {}});
  MfBackend backend(fake);
  ASSERT_EQ(backend.EnumVideoDevice(), 4);
  std::vector<std::string> names;
  for (int32_t i = 0; i < 4; ++i) {
    std::u16string name;
    ASSERT_EQ(backend.GetDevDisplayName(name, i), 0);
    names.push_back(platform::WideToUtf8(name));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"VID_2E53&PID_4C6B Document Camera", "Virtual Camera",
                                             "VID_2E53&PID_7D20 Document Camera",
                                             "VID_2E53&PID_4C6B Document Camera (2)"}));
  std::u16string untouched = u"kept";
  EXPECT_NE(backend.GetDevDisplayName(untouched, 4), 0);
  EXPECT_NE(backend.GetDevDisplayName(untouched, -1), 0);
  EXPECT_EQ(untouched, u"kept");
  EXPECT_EQ(fake.ScopesAlive(), 0) << "the enumerating thread left Media Foundation again";
  EXPECT_EQ(fake.Breaches(), 0);
}

struct EnumerationFaultCase {
  const char* name;
  std::function<void(FakeMfSystem&)> fault;
};

class MfEnumerationFaults : public ::testing::TestWithParam<EnumerationFaultCase> {};

TEST_P(MfEnumerationFaults, GiveANegativeCountAndForgetTheOldList) {
  FakeMfSystem fake;
  fake.AddCamera({kMainLink, u"Document Camera", {}});
  MfBackend backend(fake);
  ASSERT_EQ(backend.EnumVideoDevice(), 1);
  GetParam().fault(fake);
  EXPECT_LT(backend.EnumVideoDevice(), 0);
  std::u16string name;
  EXPECT_NE(backend.GetDevDisplayName(name, 0), 0);
  EXPECT_EQ(fake.ScopesAlive(), 0);
  EXPECT_EQ(fake.Breaches(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MfEnumerationFaults,
    ::testing::Values(EnumerationFaultCase{"NoMediaFoundation",
                                           [](FakeMfSystem& f) { f.FailThreadStartUp(true); }},
                      EnumerationFaultCase{"EnumerationFails",
                                           [](FakeMfSystem& f) {
                                             f.FailEnumeration(static_cast<MfStatus>(0x80004005));
                                           }}),
    ParamName());

// --- Starting a stream ---

struct StartCase {
  const char* name;
  std::vector<MfMediaType> types;
  int32_t width;
  int32_t height;
  MediaSubtype subtype;
  std::function<void(FakeMfSystem&)> fault;  // may be empty
  std::optional<uint32_t> typeSet;           // the native type set; nothing when refused
};

class MfStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(MfStart, StreamsOnlyWithANativeTypeOfExactlyTheSubtypeAndSize) {
  const StartCase& param = GetParam();
  FakeMfSystem fake;
  fake.AddCamera({kMainLink, u"Document Camera", param.types});
  MfBackend backend(fake);
  ASSERT_EQ(backend.EnumVideoDevice(), 1);
  std::u16string name;
  backend.GetDevDisplayName(name, 0);
  if (param.fault) {
    param.fault(fake);
  }
  IVideoOperate* video = backend.CreateVideoOperate();
  ASSERT_EQ(video->SelectDevice(name), 0);
  const int32_t result = video->StartStream(param.width, param.height, param.subtype);
  EXPECT_EQ(result == 0, param.typeSet.has_value()) << "result " << result;
  EXPECT_EQ(fake.LastSetType(), param.typeSet);
  if (!param.typeSet) {
    EXPECT_EQ(fake.OpenSources(), 0) << "a refused start leaves nothing open";
    EXPECT_EQ(fake.ScopesAlive(), 0);
  }
  video->Release();
  EXPECT_EQ(fake.OpenSources(), 0);
  EXPECT_EQ(fake.ScopesAlive(), 0);
  EXPECT_EQ(fake.Breaches(), 0);
}

const MfMediaType kYuy2Large = FakeType(MEDIASUBTYPE_YUY2, 1600, 1200, 5);
const MfMediaType kMjpgLarge = FakeType(MEDIASUBTYPE_MJPG, 1600, 1200, 30);
const MfMediaType kMjpgLargeSlow = FakeType(MEDIASUBTYPE_MJPG, 1600, 1200, 15);
const MfMediaType kYuy2Small = FakeType(MEDIASUBTYPE_YUY2, 800, 600, 30);
const MfMediaType kMjpgHd = FakeType(MEDIASUBTYPE_MJPG, 1280, 720, 30);

INSTANTIATE_TEST_SUITE_P(
    Cases, MfStart,
    ::testing::Values(
        StartCase{"Mjpg", {kYuy2Large, kMjpgLarge}, 1600, 1200, MEDIASUBTYPE_MJPG, {}, 1u},
        StartCase{"Yuy2", {kYuy2Large, kMjpgLarge}, 1600, 1200, MEDIASUBTYPE_YUY2, {}, 0u},
        // The secondary head of the table offers YUY2 only: MJPG is refused, so the dialog
        // retries.
        StartCase{"MjpgRefusedByYuy2OnlyDevice",
                  {kYuy2Small},
                  800,
                  600,
                  MEDIASUBTYPE_MJPG,
                  {},
                  std::nullopt},
        StartCase{"Yuy2OnlyDeviceAcceptsYuy2", {kYuy2Small}, 800, 600, MEDIASUBTYPE_YUY2, {}, 0u},
        StartCase{
            "SizeMissing", {kMjpgHd, kYuy2Small}, 1600, 1200, MEDIASUBTYPE_MJPG, {}, std::nullopt},
        StartCase{
            "SwappedSizeIsNotTheSize", {kMjpgHd}, 720, 1280, MEDIASUBTYPE_MJPG, {}, std::nullopt},
        StartCase{"FastestOfEqualTypes",
                  {kMjpgLargeSlow, kYuy2Large, kMjpgLarge, kMjpgLargeSlow},
                  1600,
                  1200,
                  MEDIASUBTYPE_MJPG,
                  {},
                  2u},
        StartCase{"UnknownSubtype", {kMjpgLarge}, 1600, 1200, MediaSubtype{}, {}, std::nullopt},
        StartCase{"NonPositiveSize", {kMjpgLarge}, 1600, 0, MEDIASUBTYPE_MJPG, {}, std::nullopt},
        StartCase{"DeviceCannotBeOpened",
                  {kMjpgLarge},
                  1600,
                  1200,
                  MEDIASUBTYPE_MJPG,
                  [](FakeMfSystem& f) { f.FailOpen(true); },
                  std::nullopt},
        StartCase{"TypeRefusedByReader",
                  {kMjpgLarge},
                  1600,
                  1200,
                  MEDIASUBTYPE_MJPG,
                  [](FakeMfSystem& f) { f.RefuseSetType(true); },
                  std::nullopt},
        StartCase{"NoMediaFoundationOnTheStreamThread",
                  {kMjpgLarge},
                  1600,
                  1200,
                  MEDIASUBTYPE_MJPG,
                  [](FakeMfSystem& f) { f.FailThreadStartUp(true); },
                  std::nullopt}),
    ParamName());

// --- A streaming fake camera ---

class MfStreaming : public ::testing::Test {
 protected:
  void SetUp() override {
    m_fake.AddCamera(
        {kSecondaryLink, u"Document Camera", {FakeType(MEDIASUBTYPE_YUY2, kWidth, kHeight)}});
    m_fake.AddCamera({kMainLink,
                      u"Document Camera",
                      {FakeType(MEDIASUBTYPE_YUY2, kWidth, kHeight, 5),
                       FakeType(MEDIASUBTYPE_MJPG, kWidth, kHeight)}});
    ASSERT_EQ(m_backend.EnumVideoDevice(), 2);
    m_backend.GetDevDisplayName(m_secondary, 0);
    m_backend.GetDevDisplayName(m_main, 1);
  }

  void TearDown() override {
    EXPECT_EQ(m_fake.OpenSources(), 0);
    EXPECT_EQ(m_fake.ScopesAlive(), 0);
    EXPECT_EQ(m_fake.Breaches(), 0) << "Media Foundation used outside its thread's scope";
  }

  // A video object with the receiver and the listener registered, streaming the main head.
  IVideoOperate* Start(MediaSubtype subtype = MEDIASUBTYPE_MJPG) {
    IVideoOperate* video = m_backend.CreateVideoOperate();
    video->Initialize();
    video->RegisterEventListener(&m_listener);
    video->AddStreamReceiver(&m_receiver);
    EXPECT_EQ(video->SelectDevice(m_main), 0);
    EXPECT_EQ(video->StartStream(kWidth, kHeight, subtype), 0);
    return video;
  }

  FakeMfSystem m_fake;
  MfBackend m_backend{m_fake, MfOptions{/*warmupFrames=*/3, std::chrono::milliseconds(2000)}};
  std::u16string m_secondary;
  std::u16string m_main;
  CountingReceiver m_receiver;
  RecordingListener m_listener;
};

struct SampleCase {
  const char* name;
  MediaSubtype subtype;
  int32_t stride;  // of the native type; 0 when the device gives none
  // Reads in order: a sample, or an empty optional for a gap.
  std::function<std::vector<std::optional<std::vector<uint8_t>>>()> reads;
  int64_t delivered;
};

class MfSamples : public ::testing::TestWithParam<SampleCase> {
 protected:
  CountingReceiver m_receiver;
};

// Every sample that decodes cleanly reaches the receivers as top-down BGR; everything else is
// skipped, and the stream goes on.
TEST_P(MfSamples, DecodeCleanSamplesAndSkipTheRest) {
  const SampleCase& param = GetParam();
  FakeMfSystem fake;
  fake.AddCamera({kMainLink, u"Cam", {FakeType(param.subtype, kWidth, kHeight, 30, param.stride)}});
  MfBackend backend(fake);
  ASSERT_EQ(backend.EnumVideoDevice(), 1);
  for (const auto& read : param.reads()) {
    if (read) {
      fake.QueueSample(*read);
    } else {
      fake.QueueGap();
    }
  }
  IVideoOperate* video = backend.CreateVideoOperate();
  video->AddStreamReceiver(&m_receiver);
  ASSERT_EQ(video->SelectDevice(u"VID_2E53&PID_4C6B Cam"), 0);
  ASSERT_EQ(video->StartStream(kWidth, kHeight, param.subtype), 0);
  // Once every read is used and the stream is joined, the count is final.
  ASSERT_TRUE(fake.WaitForQueueUsed(kWait));
  if (param.delivered > 0) {
    ASSERT_TRUE(m_receiver.WaitFor(param.delivered));
  }
  video->StopStream();
  EXPECT_EQ(m_receiver.Count(), param.delivered);
  if (param.delivered > 0) {
    const auto last = m_receiver.LastFrame();
    EXPECT_EQ(last.width, kWidth);
    EXPECT_EQ(last.height, kHeight);
    EXPECT_EQ(last.length, static_cast<int32_t>(FrameBytes(kWidth, kHeight)));
    // Red on top and blue at the bottom, in blue-green-red byte order.
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(last.topLeft[c], kRed[c], 14) << "channel " << c;
      EXPECT_NEAR(last.bottomLeft[c], kBlue[c], 14) << "channel " << c;
    }
  }
  video->Release();
  EXPECT_EQ(fake.Breaches(), 0);
}

using Reads = std::vector<std::optional<std::vector<uint8_t>>>;

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MfSamples,
    ::testing::Values(
        SampleCase{"MjpgClean", MEDIASUBTYPE_MJPG, 0,
                   [] {
                     return Reads{Jpeg(kRed, kBlue), Jpeg(kRed, kBlue)};
                   },
                   2},
        // UVC cameras leave the Huffman tables out; the standard ones apply.
        SampleCase{"MjpgWithoutHuffmanTables", MEDIASUBTYPE_MJPG, 0,
                   [] { return Reads{StripHuffmanTables(Jpeg(kRed, kBlue))}; }, 1},
        SampleCase{"MjpgCorruptSamplesSkipped", MEDIASUBTYPE_MJPG, 0,
                   [] {
                     const auto good = Jpeg(kRed, kBlue);
                     auto flipped = good;
                     for (size_t i = flipped.size() / 2; i < flipped.size() - 2; i += 7) {
                       flipped[i] = 0xFF;  // markers strewn through the entropy data
                     }
                     return Reads{Truncated(good, good.size() / 2),
                                  std::vector<uint8_t>(good.size(), 0x42), flipped, good};
                   },
                   1},
        SampleCase{"MjpgOfAnotherSizeSkipped", MEDIASUBTYPE_MJPG, 0,
                   [] {
                     return Reads{Jpeg(kBlue, kRed, kWidth * 2, kHeight * 2), Jpeg(kRed, kBlue)};
                   },
                   1},
        SampleCase{
            "EmptySamplesAndGapsSkipped", MEDIASUBTYPE_MJPG, 0,
            [] {
              return Reads{std::nullopt, std::vector<uint8_t>{}, Jpeg(kRed, kBlue), std::nullopt};
            },
            1},
        SampleCase{"Yuy2", MEDIASUBTYPE_YUY2, 0, [] { return Reads{Yuy2(kRedYuv, kBlueYuv)}; }, 1},
        SampleCase{"Yuy2ShortSamplesSkipped", MEDIASUBTYPE_YUY2, 0,
                   [] {
                     const auto good = Yuy2(kRedYuv, kBlueYuv);
                     return Reads{Truncated(good, good.size() - 1),
                                  Truncated(good, good.size() / 2), good};
                   },
                   1},
        SampleCase{"Yuy2PaddedRowsOfTheGivenStride", MEDIASUBTYPE_YUY2, kWidth * 2 + 16,
                   [] {
                     const auto padded = Yuy2(kRedYuv, kBlueYuv, kWidth * 2 + 16);
                     // Rows read as packed would be short of the padded length.
                     return Reads{Truncated(padded, kWidth * 2 * kHeight), padded};
                   },
                   1}),
    ParamName());

TEST_F(MfStreaming, Yuy2RetryAfterMjpgRefusalStreamsOnTheSameObject) {
  m_fake.SetRepeatingSample(Yuy2(kRedYuv, kBlueYuv));
  IVideoOperate* video = m_backend.CreateVideoOperate();
  video->AddStreamReceiver(&m_receiver);
  ASSERT_EQ(video->SelectDevice(m_secondary), 0);
  EXPECT_NE(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_MJPG), 0);
  ASSERT_EQ(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_YUY2), 0);
  ASSERT_TRUE(m_receiver.WaitFor(3));
  EXPECT_NEAR(m_receiver.LastFrame().topLeft[2], kRed[2], 14);
  video->Release();
}

TEST_F(MfStreaming, SwitchingHeadsClosesOneSourceBeforeOpeningTheNext) {
  m_fake.SetRepeatingSample(Jpeg(kRed, kBlue));
  IVideoOperate* video = Start();
  ASSERT_TRUE(m_receiver.WaitFor(2));
  video->StopStream();
  ASSERT_EQ(video->SelectDevice(m_secondary), 0);
  m_fake.SetRepeatingSample(Yuy2(kRedYuv, kBlueYuv));
  ASSERT_EQ(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_YUY2), 0);
  const int64_t base = m_receiver.Count();
  ASSERT_TRUE(m_receiver.WaitFor(base + 2));
  // And back, without StopStream: SelectDevice stops the running head itself.
  ASSERT_EQ(video->SelectDevice(m_main), 0);
  m_fake.SetRepeatingSample(Jpeg(kRed, kBlue));
  ASSERT_EQ(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_MJPG), 0);
  ASSERT_TRUE(m_receiver.WaitFor(m_receiver.Count() + 2));
  EXPECT_EQ(m_fake.MostOpenSources(), 1);
  video->Release();
}

TEST_F(MfStreaming, DeviceVanishingEndsTheStreamQuietly) {
  m_fake.SetRepeatingSample(Jpeg(kRed, kBlue));
  IVideoOperate* video = Start();
  ASSERT_TRUE(m_receiver.WaitFor(5));
  m_fake.Vanish();
  // The stream thread meets the end, closes its source and leaves; no frame follows.
  ASSERT_TRUE(m_fake.WaitForNoOpenSource(kWait));
  const int64_t count = m_receiver.Count();
  EXPECT_FALSE(m_receiver.WaitFor(count + 1, std::chrono::milliseconds(50)));
  // A snapshot does not wait out its bound for a stream that is gone, and sends nothing.
  EXPECT_NE(video->TakeSnapshot(u"C:\\photo.jpg", 0), 0);
  EXPECT_TRUE(m_listener.Events().empty());
  // Starting it again fails cleanly; the dialog's teardown then runs as always.
  EXPECT_NE(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_MJPG), 0);
  video->TeardownStep1();
  video->TeardownStep2();
  video->StopStream();
  video->Release();
}

// No sample ever comes: the read blocks. The snapshot gives up after its bound, and the stop
// still returns, because it interrupts the pending read.
TEST_F(MfStreaming, SnapshotWithNoFrameComingGivesUpAndStopStillReturns) {
  MfBackend quick(m_fake, MfOptions{3, std::chrono::milliseconds(100)});
  ASSERT_EQ(quick.EnumVideoDevice(), 2);
  IVideoOperate* video = quick.CreateVideoOperate();
  video->RegisterEventListener(&m_listener);
  EXPECT_NE(video->TakeSnapshot(u"C:\\a.jpg", 0), 0) << "not streaming";
  ASSERT_EQ(video->SelectDevice(m_main), 0);
  ASSERT_EQ(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_MJPG), 0);
  EXPECT_NE(video->TakeSnapshot(u"C:\\a.jpg", 0), 0) << "no frame within the bound";
  EXPECT_TRUE(m_listener.Events().empty());
  video->Release();
  EXPECT_GE(m_fake.Interrupts(), 1);
  EXPECT_EQ(m_fake.SamplesRead(), 0);
}

// --- The contract every video object keeps ---

class MfRig final : public CameraRig {
 public:
  explicit MfRig(std::chrono::milliseconds snapshotWait)
      : m_backend(m_fake, MfOptions{/*warmupFrames=*/3, snapshotWait}) {
    m_fake.AddCamera(
        {kMainLink, u"Document Camera", {FakeType(MEDIASUBTYPE_MJPG, kWidth, kHeight)}});
  }
  ~MfRig() override {
    EXPECT_EQ(m_fake.Breaches(), 0) << "Media Foundation used outside its thread's scope";
  }
  IVideoOperate* Create() override { return m_backend.CreateVideoOperate(); }
  std::u16string Name() const override { return u"VID_2E53&PID_4C6B Document Camera"; }
  // A symbolic link is not a display name.
  std::u16string NotAName() const override { return kMainLink; }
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
  FakeMfSystem m_fake;
  MfBackend m_backend;
};

std::unique_ptr<CameraRig> MakeMfRig(std::chrono::milliseconds snapshotWait) {
  return std::make_unique<MfRig>(snapshotWait);
}

INSTANTIATE_TEST_SUITE_P(Backends, VideoOperateContract,
                         ::testing::Values(CameraRigFactory{"MfFake", &MakeMfRig}), ParamName());

}  // namespace
}  // namespace velmora::testing
