// SPDX-License-Identifier: Apache-2.0
// The real Media Foundation and DirectShow behind their backends, as the system under test gives
// them. Where a system lists no camera (Wine's MFEnumDeviceSources always; Wine's DirectShow
// without V4L2 devices, as here) the backend must find none, stay harmless and leave no thread;
// on every Windows each must leave the host's COM apartment as it found it.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "camera_test_support.h"
#include "param_name.h"
#include "video_device/directshow/ds_backend.h"
#include "video_device/directshow/ds_system.h"
#include "video_device/media_foundation/mf_backend.h"
#include "video_device/media_foundation/mf_system.h"

namespace velmora::testing {
namespace {

// Opening, inside a scope of the calling thread, a location the system does not list: the status,
// with no source made.
template <typename System>
int32_t OpenUnlisted(System& system, const char16_t* location) {
  std::unique_ptr<typename System::Source> source;
  const int32_t status = system.OpenSource(location, source);
  EXPECT_EQ(source, nullptr);
  return status;
}

int32_t OpenUnlistedMf() {
  return OpenUnlisted(RealMfSystem(), u"\\\\?\\usb#vid_0000&pid_0000#none#{e5323777}\\global");
}

int32_t OpenUnlistedDs() {
  return OpenUnlisted(RealDsSystem(), u"@device:pnp:\\\\?\\usb#vid_0000&pid_0000#none");
}

struct RealSystem {
  const char* name;
  std::unique_ptr<PullBackend> (*make)(PullOptions options);
  int32_t (*openUnlisted)();
  // A name the system's camera would have, the size it would stream in.
  const char16_t* absentName;
  int32_t width;
  int32_t height;
  // Media Foundation's own work-queue threads end a moment after MFShutdown, sometimes those of
  // an earlier start-up too: the count may take a while to come back, and may fall below the one
  // taken before.
  bool systemThreadsLinger;
};

const RealSystem kSystems[] = {
    {"MediaFoundation",
     [](PullOptions options) -> std::unique_ptr<PullBackend> {
       return std::make_unique<MfBackend>(RealMfSystem(), options);
     },
     &OpenUnlistedMf, u"VID_2E53&PID_4C6B Document Camera", 1600, 1200, true},
    {"DirectShow",
     [](PullOptions options) -> std::unique_ptr<PullBackend> {
       return std::make_unique<DsBackend>(RealDsSystem(), options);
     },
     &OpenUnlistedDs, u"Document Camera main: Document ", 800, 600, false},
};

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

// Whether the process is down to at most `count` threads, within a few seconds when `linger`.
bool AtMostThreads(int count, bool linger) {
  const auto deadline = std::chrono::steady_clock::now() +
                        (linger ? std::chrono::seconds(10) : std::chrono::seconds(0));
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

class PullHostApartment : public ::testing::TestWithParam<std::tuple<RealSystem, ApartmentCase>> {};

// The host's thread enumerates (as the dialog's start-up does) and afterwards has the apartment it
// had before, joined as often as before: one CoUninitialize of the host's own ends it.
// Catches a scope that joins COM without leaving it, or leaves the host's own apartment.
TEST_P(PullHostApartment, EnumerationKeepsTheHostsApartment) {
  const RealSystem& system = std::get<0>(GetParam());
  const Apartment host = std::get<1>(GetParam()).host;
  Apartment after = Apartment::kNone;
  Apartment afterHostLeaves = Apartment::kNone;
  int32_t count = -1;
  std::thread([&] {
    if (host != Apartment::kNone) {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, host == Apartment::kSingleThreaded
                                                        ? COINIT_APARTMENTTHREADED
                                                        : COINIT_MULTITHREADED)));
    }
    count = system.make({})->EnumVideoDevice();
    after = CurrentApartment();
    if (host != Apartment::kNone) {
      CoUninitialize();
    }
    afterHostLeaves = CurrentApartment();
  }).join();
  EXPECT_GE(count, 0);
  EXPECT_EQ(after, host);
  EXPECT_EQ(afterHostLeaves, Apartment::kNone) << "the enumeration left COM joined once more";
}

const ApartmentCase kApartments[] = {
    {"NoCom", Apartment::kNone},
    {"SingleThreaded", Apartment::kSingleThreaded},
    {"Multithreaded", Apartment::kMultithreaded},
};

INSTANTIATE_TEST_SUITE_P(Cases, PullHostApartment,
                         ::testing::Combine(::testing::ValuesIn(kSystems),
                                            ::testing::ValuesIn(kApartments)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  std::get<1>(param.param).name;
                         });

class PullRealSystem : public ::testing::TestWithParam<RealSystem> {};

// What the dialog does on a machine where the system lists no camera: nothing streams, every call
// returns, and no thread is left.
TEST_P(PullRealSystem, WithoutDevicesEveryCallReturnsAndNoThreadIsLeft) {
  const RealSystem& system = GetParam();
  const std::unique_ptr<PullBackend> backend =
      system.make(PullOptions{3, std::chrono::milliseconds(100)});
  ASSERT_EQ(backend->InitialLib(), 0);
  // The system's own threads (COM's, Media Foundation's work queues) may stay once started: the
  // count to come back to is taken after a first enumeration.
  ASSERT_GE(backend->EnumVideoDevice(), 0);
  const int threadsBefore = ThreadBaseline();
  const int32_t count = backend->EnumVideoDevice();
  ASSERT_GE(count, 0);
  if (count > 0) {
    GTEST_SKIP() << "this machine has cameras";
  }
  std::u16string name;
  EXPECT_NE(backend->GetDevDisplayName(name, 0), 0);
  IVideoOperate* video = backend->CreateVideoOperate();
  ASSERT_NE(video, nullptr);
  RecordingListener listener;
  CountingReceiver receiver;
  video->Initialize();
  video->RegisterEventListener(&listener);
  video->AddStreamReceiver(&receiver);
  EXPECT_NE(video->SelectDevice(system.absentName), 0);
  EXPECT_NE(video->StartStream(system.width, system.height, MEDIASUBTYPE_MJPG), 0);
  EXPECT_NE(video->StartStream(system.width, system.height, MEDIASUBTYPE_YUY2), 0);
  EXPECT_NE(video->TakeSnapshot(u"C:\\photo.jpg", 0), 0);
  video->TeardownStep1();
  video->TeardownStep2();
  video->StopStream();
  video->Release();
  backend->ReleaseLib();
  EXPECT_TRUE(listener.Events().empty());
  EXPECT_EQ(receiver.Count(), 0);
  EXPECT_TRUE(AtMostThreads(threadsBefore, system.systemThreadsLinger))
      << ThreadCount() << " threads, " << threadsBefore << " before";
}

// A location that names no device: opening fails with an error, inside a scope, without a crash.
TEST_P(PullRealSystem, OpeningAnUnlistedLocationFails) {
  const RealSystem& system = GetParam();
  std::thread([&] {
    const std::unique_ptr<PullBackend> backend = system.make({});
    const std::unique_ptr<PullThreadScope> scope = backend->EnterThread();
    ASSERT_NE(scope, nullptr);
    EXPECT_NE(system.openUnlisted(), 0);
  }).join();
}

INSTANTIATE_TEST_SUITE_P(Systems, PullRealSystem, ::testing::ValuesIn(kSystems), ParamName());

}  // namespace
}  // namespace velmora::testing
