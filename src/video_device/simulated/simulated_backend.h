// SPDX-License-Identifier: Apache-2.0
// The simulated two-head camera (VELMORA_CAMERA=simulated), for machines without one.
//
// Device 0 is the secondary head (VID 2E53, PID 7D20): 800 × 600, YUY2 only, so that the dialog's
// MJPG refusal and its YUY2 retry run for real. Device 1 is the main head (VID 2E53, PID 4C6B):
// 1600 × 1200, MJPG or YUY2. Any other size is refused. Frames come at about 25 per second from
// the video object's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/thread_annotations.h"
#include "video_device/simulated/simulated_scene.h"
#include "video_device/video_backend.h"

namespace velmora {

inline constexpr char16_t kSimulatedSecondaryName[] =
    u"VID_2E53&PID_7D20 Simulated Secondary Head (sim0)";
inline constexpr char16_t kSimulatedMainName[] = u"VID_2E53&PID_4C6B Simulated Main Head (sim1)";
inline constexpr int32_t kSimulatedFramesPerSecond = 25;
// How long a snapshot waits for a frame.
inline constexpr std::chrono::milliseconds kSimulatedSnapshotWait{3000};

// Threads: enumeration and CreateVideoOperate come from the dialog's thread; m_mutex guards the
// cached main-head scene, which video objects fetch when they start. m_stalled is an atomic that
// the frame threads read. The backend must outlive its video objects.
class SimulatedBackend final : public VideoBackend {
 public:
  explicit SimulatedBackend(std::chrono::milliseconds snapshotWait = kSimulatedSnapshotWait)
      : m_snapshotWait(snapshotWait) {}

  int32_t InitialLib() override;
  int32_t EnumVideoDevice() override;
  int32_t GetDevDisplayName(std::u16string& name, int32_t index) override;
  int32_t ReleaseLib() override;
  IVideoOperate* CreateVideoOperate() override;

  // The main head's scene for the current VELMORA_SIM_ANGLE, VELMORA_SIM_DOCUMENT,
  // VELMORA_SIM_DESK and VELMORA_SIM_HAND, rendered once per setting.
  std::shared_ptr<const MainHeadScene> MainScene(int32_t width, int32_t height);

  std::chrono::milliseconds SnapshotWait() const { return m_snapshotWait; }
  // Tests only: while stalled, the heads keep their streams but deliver no frame (a camera that
  // stopped sending). Any thread.
  void SetStalledForTesting(bool stalled) { m_stalled.store(stalled); }
  bool Stalled() const { return m_stalled.load(std::memory_order_relaxed); }

 private:
  const std::chrono::milliseconds m_snapshotWait;
  std::atomic<bool> m_stalled{false};
  Mutex m_mutex;
  std::shared_ptr<const MainHeadScene> m_scene VELMORA_GUARDED_BY(m_mutex);
  double m_sceneAngle VELMORA_GUARDED_BY(m_mutex) = 0;
  std::string m_sceneDocument VELMORA_GUARDED_BY(m_mutex);
  SimulatedDesk m_sceneDesk VELMORA_GUARDED_BY(m_mutex) = SimulatedDesk::kDark;
  bool m_sceneHand VELMORA_GUARDED_BY(m_mutex) = false;
};

// The factory the backend table registers under "simulated".
std::unique_ptr<VideoBackend> MakeSimulatedBackend();

}  // namespace velmora
