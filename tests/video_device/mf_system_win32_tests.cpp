// SPDX-License-Identifier: Apache-2.0
// The real Media Foundation behind the backend, as the system under test gives it: under Wine,
// whose MFEnumDeviceSources lists no device even where a camera exists, the backend must find none
// and stay harmless; on every Windows it must leave the host's COM apartment as it found it.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "camera_test_support.h"
#include "param_name.h"
#include "video_device/media_foundation/mf_backend.h"
#include "video_device/media_foundation/mf_system.h"

namespace velmora::testing {
namespace {

enum class Apartment { kNone, kSingleThreaded, kMultithreaded };

// The calling thread's apartment as COM reports it.
Apartment CurrentApartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(&type, &qualifier))) {
    return Apartment::kNone;  // CO_E_NOTINITIALIZED
  }
  return type == APTTYPE_MTA ? Apartment::kMultithreaded : Apartment::kSingleThreaded;
}

// Whether the process is down to at most `count` threads within a few seconds. Media Foundation's
// own work-queue threads end a moment after MFShutdown, sometimes those of an earlier start-up too,
// so the count may also fall below the one taken before.
bool AtMostThreadsWithin(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

struct ApartmentCase {
  const char* name;
  Apartment host;
};

class MfHostApartment : public ::testing::TestWithParam<ApartmentCase> {};

// The host's thread enumerates (as the dialog's start-up does) and afterwards has the apartment it
// had before, joined as often as before: one CoUninitialize of the host's own ends it.
TEST_P(MfHostApartment, EnumerationKeepsTheHostsApartment) {
  const Apartment host = GetParam().host;
  Apartment during = Apartment::kNone;
  Apartment after = Apartment::kNone;
  Apartment afterHostLeaves = Apartment::kNone;
  int32_t count = -1;
  std::thread([&] {
    if (host != Apartment::kNone) {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, host == Apartment::kSingleThreaded
                                                        ? COINIT_APARTMENTTHREADED
                                                        : COINIT_MULTITHREADED)));
    }
    MfBackend backend(RealMfSystem());
    count = backend.EnumVideoDevice();
    during = CurrentApartment();
    after = during;
    if (host != Apartment::kNone) {
      CoUninitialize();
    }
    afterHostLeaves = CurrentApartment();
  }).join();
  EXPECT_GE(count, 0);
  EXPECT_EQ(after, host);
  EXPECT_EQ(afterHostLeaves, Apartment::kNone) << "the enumeration left COM joined once more";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MfHostApartment,
    ::testing::Values(ApartmentCase{"NoCom", Apartment::kNone},
                      ApartmentCase{"SingleThreaded", Apartment::kSingleThreaded},
                      ApartmentCase{"Multithreaded", Apartment::kMultithreaded}),
    ParamName());

// What the dialog does on a machine where the system lists no camera (Wine: always): nothing
// streams, every call returns, and no thread is left.
TEST(MfRealSystem, WithoutDevicesEveryCallReturnsAndNoThreadIsLeft) {
  MfBackend backend(RealMfSystem(), MfOptions{3, std::chrono::milliseconds(100)});
  ASSERT_EQ(backend.InitialLib(), 0);
  // The system's own threads (COM's, Media Foundation's work queues) may stay once started, or
  // end a moment after MFShutdown: the count to come back to is taken after a first enumeration.
  ASSERT_GE(backend.EnumVideoDevice(), 0);
  const int threadsBefore = ThreadBaseline();
  const int32_t count = backend.EnumVideoDevice();
  ASSERT_GE(count, 0);
  if (count > 0) {
    GTEST_SKIP() << "this machine has cameras";
  }
  std::u16string name;
  EXPECT_NE(backend.GetDevDisplayName(name, 0), 0);
  IVideoOperate* video = backend.CreateVideoOperate();
  ASSERT_NE(video, nullptr);
  RecordingListener listener;
  CountingReceiver receiver;
  video->Initialize();
  video->RegisterEventListener(&listener);
  video->AddStreamReceiver(&receiver);
  EXPECT_NE(video->SelectDevice(u"VID_2E53&PID_4C6B Document Camera"), 0);
  EXPECT_NE(video->StartStream(1600, 1200, MEDIASUBTYPE_MJPG), 0);
  EXPECT_NE(video->StartStream(1600, 1200, MEDIASUBTYPE_YUY2), 0);
  EXPECT_NE(video->TakeSnapshot(u"C:\\photo.jpg", 0), 0);
  video->TeardownStep1();
  video->TeardownStep2();
  video->StopStream();
  video->Release();
  backend.ReleaseLib();
  EXPECT_TRUE(listener.Events().empty());
  EXPECT_EQ(receiver.Count(), 0);
  EXPECT_TRUE(AtMostThreadsWithin(threadsBefore))
      << ThreadCount() << " threads, " << threadsBefore << " before";
}

// A link that names no device: activation fails with an error, inside a scope, without a crash.
TEST(MfRealSystem, OpeningAnUnknownLinkFails) {
  std::thread([] {
    MfSystem& system = RealMfSystem();
    const std::unique_ptr<MfThreadScope> scope = system.EnterThread();
    ASSERT_NE(scope, nullptr);
    std::unique_ptr<MfSource> source;
    EXPECT_NE(system.OpenSource(u"\\\\?\\usb#vid_0000&pid_0000#none#{e5323777}\\global", source),
              0);
    EXPECT_EQ(source, nullptr);
  }).join();
}

}  // namespace
}  // namespace velmora::testing
