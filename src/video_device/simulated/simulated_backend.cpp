// SPDX-License-Identifier: Apache-2.0
#include "video_device/simulated/simulated_backend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/thread_name.h"
#include "video_device/hub_video.h"

namespace velmora {
namespace {

constexpr int32_t kSecondaryWidth = 800;
constexpr int32_t kSecondaryHeight = 600;
constexpr int32_t kMainWidth = 1600;
constexpr int32_t kMainHeight = 1200;

enum class Head { kNone, kSecondary, kMain };

// One simulated head's stream and its snapshots.
//
// Threads: the IVideoOperate operations come from the dialog's thread and own m_head, m_scene
// and m_thread; the frame thread reads m_head and m_scene only between its start and its join.
// m_stopMutex guards m_stopRequested, with m_stopSignal to wake the frame thread's wait.
//
// Stop order (HubVideo::Stop: StopStream, either teardown step, and the destructor, which Release
// runs):
//  1. stop: set m_stopRequested under m_stopMutex and notify m_stopSignal, which ends the frame
//     thread's wait for its next deadline at once;
//  2. join the frame thread;
//  3. (HubVideo) tell the hub the stream has ended, so a snapshot stops waiting;
//  4. disconnect (HubVideo's destructor): drop the listener and the receivers.
class SimulatedVideo final : public HubVideo {
 public:
  explicit SimulatedVideo(SimulatedBackend& backend)
      : HubVideo(/*warmupFrames=*/0, backend.SnapshotWait()), m_backend(backend) {}

  int32_t TeardownStep2() override {
    Stop();
    return 0;
  }
  int32_t SelectDevice(std::u16string displayName) override {
    Stop();
    if (displayName == kSimulatedSecondaryName) {
      m_head = Head::kSecondary;
    } else if (displayName == kSimulatedMainName) {
      m_head = Head::kMain;
    } else {
      m_head = Head::kNone;
      return -1;
    }
    return 0;
  }
  int32_t StopStream() override {
    Stop();
    return 0;
  }
  int32_t StartStream(int32_t width, int32_t height, MediaSubtype subtype) override;

 private:
  ~SimulatedVideo() override { Stop(); }

  // Steps 1 and 2 of the stop order.
  void StopDevice() override {
    {
      MutexLock lock(m_stopMutex);
      m_stopRequested = true;
    }
    m_stopSignal.NotifyAll();
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }

  void FrameLoop(int32_t width, int32_t height, uint32_t motionMs) noexcept;

  SimulatedBackend& m_backend;
  Head m_head = Head::kNone;
  std::shared_ptr<const MainHeadScene> m_scene;
  Mutex m_stopMutex;
  ConditionVariable m_stopSignal;
  bool m_stopRequested VELMORA_GUARDED_BY(m_stopMutex) = false;
  std::thread m_thread;
};

int32_t SimulatedVideo::StartStream(int32_t width, int32_t height, MediaSubtype subtype) {
  Stop();
  const bool mjpg = subtype == MEDIASUBTYPE_MJPG;
  const bool yuy2 = subtype == MEDIASUBTYPE_YUY2;
  switch (m_head) {
    case Head::kNone:
      return -1;
    case Head::kSecondary:
      if (!yuy2) {
        return -2;  // this head has no MJPG mode
      }
      if (width != kSecondaryWidth || height != kSecondaryHeight) {
        return -3;
      }
      m_scene.reset();
      break;
    case Head::kMain:
      if (!mjpg && !yuy2) {
        return -2;
      }
      if (width != kMainWidth || height != kMainHeight) {
        return -3;
      }
      m_scene = m_backend.MainScene(width, height);
      if (!m_scene) {
        return -4;
      }
      break;
  }
  {
    MutexLock lock(m_stopMutex);
    m_stopRequested = false;
  }
  Hub().BeginStream();
  try {
    const uint32_t motionMs = m_scene ? SimulatedMotionMs() : 0;
    m_thread = std::thread([this, width, height, motionMs] { FrameLoop(width, height, motionMs); });
  } catch (const std::exception&) {  // no thread (std::system_error) or no memory for it
    Hub().EndStream();
    return -5;
  }
  return 0;
}

void SimulatedVideo::FrameLoop(int32_t width, int32_t height, uint32_t motionMs) noexcept {
  platform::NameCurrentThread("velmora-sim-cam");
  try {
    std::optional<SecondaryHeadScene> secondary;
    if (!m_scene) {
      secondary.emplace(width, height);
    }
    std::minstd_rand random(0xC0FFEE);
    std::vector<uint8_t> frame;
    std::vector<uint8_t> still;  // the page at rest, while it drifts
    const auto period = std::chrono::microseconds(1000000 / kSimulatedFramesPerSecond);
    const auto start = std::chrono::steady_clock::now();
    auto deadline = start;
    for (int64_t number = 0;; ++number) {
      frame.resize(FrameBytes(width, height));
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      const PageOffset drift = DriftOffset(
          static_cast<uint32_t>(std::min<int64_t>(elapsed.count(), UINT32_MAX)), motionMs);
      if (m_scene && (drift.x != 0 || drift.y != 0)) {
        still.resize(frame.size());
        m_scene->Render(still.data(), random);
        ShiftFrame(still.data(), frame.data(), width, height, drift);
      } else if (m_scene) {
        m_scene->Render(frame.data(), random);
      } else {
        secondary->Render(frame.data(), number);
      }
      if (!m_backend.Stalled()) {
        Hub().Deliver(frame, width, height);
      }

      deadline += period;
      const auto now = std::chrono::steady_clock::now();
      if (deadline < now) {
        deadline = now;  // fell behind (a slow receiver): do not try to catch up
      }
      MutexLock lock(m_stopMutex);
      if (m_stopSignal.WaitUntil(
              lock, deadline, [this]() VELMORA_REQUIRES(m_stopMutex) { return m_stopRequested; })) {
        break;
      }
    }
  } catch (...) {
    // Nothing leaves the frame thread; the stream simply ends.
  }
  Hub().StreamLost();
}

}  // namespace

int32_t SimulatedBackend::InitialLib() {
  return 0;
}

int32_t SimulatedBackend::EnumVideoDevice() {
  return 2;
}

int32_t SimulatedBackend::GetDevDisplayName(std::u16string& name, int32_t index) {
  if (index == 0) {
    name = kSimulatedSecondaryName;
  } else if (index == 1) {
    name = kSimulatedMainName;
  } else {
    return -1;
  }
  return 0;
}

int32_t SimulatedBackend::ReleaseLib() {
  return 0;
}

IVideoOperate* SimulatedBackend::CreateVideoOperate() {
  return new (std::nothrow) SimulatedVideo(*this);
}

std::shared_ptr<const MainHeadScene> SimulatedBackend::MainScene(int32_t width, int32_t height) {
  const double angle = SimulatedPageAngle();
  const std::string document = SimulatedDocumentPath();
  const SimulatedDesk desk = SimulatedDeskKind();
  const bool hand = SimulatedHand();
  MutexLock lock(m_mutex);
  if (!m_scene || m_scene->Width() != width || m_scene->Height() != height ||
      m_sceneAngle != angle || m_sceneDocument != document || m_sceneDesk != desk ||
      m_sceneHand != hand) {
    try {
      m_scene = MainHeadScene::Make(width, height, angle, document, desk, hand);
    } catch (const std::exception&) {
      m_scene.reset();
    }
    m_sceneAngle = angle;
    m_sceneDocument = document;
    m_sceneDesk = desk;
    m_sceneHand = hand;
  }
  return m_scene;
}

std::unique_ptr<VideoBackend> MakeSimulatedBackend() {
  return std::make_unique<SimulatedBackend>();
}

}  // namespace velmora
