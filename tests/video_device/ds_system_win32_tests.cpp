// SPDX-License-Identifier: Apache-2.0
// The real DirectShow behind the backend, as the system under test gives it: where the video-input
// category is empty (Wine without V4L2 devices, as here), the backend must list nothing, stay
// harmless and leave no thread; on every Windows it must leave the host's COM apartment as it
// found it.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "camera_test_support.h"
#include "param_name.h"
#include "video_device/directshow/ds_backend.h"
#include "video_device/directshow/ds_system.h"

namespace velmora::testing {
namespace {

enum class Apartment { kNone, kSingleThreaded, kMultithreaded };

Apartment CurrentApartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(&type, &qualifier))) {
    return Apartment::kNone;  // CO_E_NOTINITIALIZED
  }
  return type == APTTYPE_MTA ? Apartment::kMultithreaded : Apartment::kSingleThreaded;
}

struct ApartmentCase {
  const char* name;
  Apartment host;
};

class DsHostApartment : public ::testing::TestWithParam<ApartmentCase> {};

// Catches a scope that joins COM without leaving it, or leaves the host's own apartment.
TEST_P(DsHostApartment, EnumerationKeepsTheHostsApartment) {
  const Apartment host = GetParam().host;
  Apartment after = Apartment::kNone;
  Apartment afterHostLeaves = Apartment::kNone;
  int32_t count = -1;
  std::thread([&] {
    if (host != Apartment::kNone) {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, host == Apartment::kSingleThreaded
                                                        ? COINIT_APARTMENTTHREADED
                                                        : COINIT_MULTITHREADED)));
    }
    DsBackend backend(RealDsSystem());
    count = backend.EnumVideoDevice();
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

INSTANTIATE_TEST_SUITE_P(
    Cases, DsHostApartment,
    ::testing::Values(ApartmentCase{"NoCom", Apartment::kNone},
                      ApartmentCase{"SingleThreaded", Apartment::kSingleThreaded},
                      ApartmentCase{"Multithreaded", Apartment::kMultithreaded}),
    ParamName());

// What the dialog does where DirectShow lists no camera: the count is 0, nothing streams, every
// call returns, and no thread of ours is left.
TEST(DsRealSystem, WithoutDevicesTheCountIsZeroAndEveryCallReturns) {
  DsBackend backend(RealDsSystem(), DsOptions{3, std::chrono::milliseconds(100)});
  ASSERT_EQ(backend.InitialLib(), 0);
  ASSERT_GE(backend.EnumVideoDevice(), 0);  // COM's own threads may stay once started
  const int threadsBefore = ThreadBaseline();
  const int32_t count = backend.EnumVideoDevice();
  if (count > 0) {
    GTEST_SKIP() << "this machine has cameras";
  }
  EXPECT_EQ(count, 0);
  std::u16string name;
  EXPECT_NE(backend.GetDevDisplayName(name, 0), 0);
  IVideoOperate* video = backend.CreateVideoOperate();
  ASSERT_NE(video, nullptr);
  RecordingListener listener;
  CountingReceiver receiver;
  video->Initialize();
  video->RegisterEventListener(&listener);
  video->AddStreamReceiver(&receiver);
  EXPECT_NE(video->SelectDevice(u"Document Camera main: Document "), 0);
  EXPECT_NE(video->StartStream(800, 600, MEDIASUBTYPE_MJPG), 0);
  EXPECT_NE(video->StartStream(800, 600, MEDIASUBTYPE_YUY2), 0);
  EXPECT_NE(video->TakeSnapshot(u"C:\\photo.jpg", 0), 0);
  video->TeardownStep1();
  video->TeardownStep2();
  video->StopStream();
  video->Release();
  backend.ReleaseLib();
  EXPECT_TRUE(listener.Events().empty());
  EXPECT_EQ(receiver.Count(), 0);
  EXPECT_LE(ThreadCount(), threadsBefore);
}

// A location the category does not list is never opened, and nothing crashes on the way.
TEST(DsRealSystem, OpeningAnUnlistedLocationFails) {
  std::thread([] {
    DsSystem& system = RealDsSystem();
    const std::unique_ptr<DsThreadScope> scope = system.EnterThread();
    ASSERT_NE(scope, nullptr);
    std::unique_ptr<DsSource> source;
    EXPECT_NE(system.OpenSource(u"@device:pnp:\\\\?\\usb#vid_0000&pid_0000#none", source), 0);
    EXPECT_EQ(source, nullptr);
  }).join();
}

}  // namespace
}  // namespace velmora::testing
