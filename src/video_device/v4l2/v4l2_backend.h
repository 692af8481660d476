// SPDX-License-Identifier: Apache-2.0
// The V4L2 camera backend: real UVC cameras through the kernel's video capture interface.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "video_device/named_device_list.h"
#include "video_device/v4l2/v4l2_enumeration.h"
#include "video_device/v4l2/v4l2_system.h"
#include "video_device/video_backend.h"

namespace velmora {

struct V4l2Options {
  // Frames after each start that reach the receivers but not a snapshot, while exposure settles.
  int32_t warmupFrames = 3;
  // How long TakeSnapshot waits for the first good frame.
  std::chrono::milliseconds snapshotWait{3000};
  // Buffers mapped per stream.
  uint32_t bufferCount = 4;
  // The delivery thread's poll timeout: the longest StopStream waits for it to notice.
  int pollTimeoutMs = 50;
};

// Threads: enumeration and CreateVideoOperate come from the dialog's thread; video objects look
// names up in the device list (named_device_list.h guards itself). The backend must
// outlive every video object it made (the configured backend lives until process exit).
class V4l2Backend final : public VideoBackend {
 public:
  V4l2Backend(V4l2System& system, V4l2Paths paths, V4l2Options options = {});

  int32_t InitialLib() override;
  int32_t EnumVideoDevice() override;
  int32_t GetDevDisplayName(std::u16string& name, int32_t index) override;
  int32_t ReleaseLib() override;
  IVideoOperate* CreateVideoOperate() override;

  // The node path of the device with this display name, from the last enumeration or, failing
  // that, a fresh one; empty when no device has that name. Only enumerated nodes are ever opened.
  std::string PathOfDisplayName(const std::u16string& name);

  V4l2System& System() { return m_system; }
  const V4l2Options& Options() const { return m_options; }

 private:
  V4l2System& m_system;
  const V4l2Paths m_paths;
  const V4l2Options m_options;
  NamedDeviceList<std::string> m_devices;  // node paths
};

}  // namespace velmora
