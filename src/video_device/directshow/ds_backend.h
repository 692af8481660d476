// SPDX-License-Identifier: Apache-2.0
// The DirectShow camera backend: the devices of DirectShow's video-input category, on Windows
// where Media Foundation is missing or lists no camera (and under Wine, whose DirectShow reads
// V4L2 devices). Its logic runs against any DsSystem, so that tests drive it with a fake camera on
// every system.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video_device/directshow/ds_system.h"
#include "video_device/named_device_list.h"
#include "video_device/video_backend.h"

namespace velmora {

struct DsOptions {
  // Frames after each start that reach the receivers but not a snapshot, while exposure settles.
  int32_t warmupFrames = 3;
  // How long TakeSnapshot waits for the first good frame.
  std::chrono::milliseconds snapshotWait{3000};
};

// Threads: enumeration and CreateVideoOperate come from the dialog's thread, which enters COM for
// the length of each enumeration (keeping the host's apartment as it is). Video objects look
// locations up in the device list (named_device_list.h guards itself). The backend must outlive
// every video object it made (the configured backend lives until process exit).
class DsBackend final : public VideoBackend {
 public:
  explicit DsBackend(DsSystem& system, DsOptions options = {});

  int32_t InitialLib() override;
  // The number of devices; -1 when COM cannot start or the enumeration fails.
  int32_t EnumVideoDevice() override;
  int32_t GetDevDisplayName(std::u16string& name, int32_t index) override;
  int32_t ReleaseLib() override;
  IVideoOperate* CreateVideoOperate() override;

  // The location of the device with this display name, from the last enumeration or, failing
  // that, a fresh one; empty when no device has that name. Only enumerated devices are opened.
  std::u16string LocationOfDisplayName(const std::u16string& name);

  DsSystem& System() { return m_system; }
  const DsOptions& Options() const { return m_options; }

 private:
  using DeviceList = NamedDeviceList<std::u16string>;
  // A fresh enumeration on the calling thread; false when it failed.
  bool Enumerate(std::vector<DeviceList::Entry>& entries);

  DsSystem& m_system;
  const DsOptions m_options;
  DeviceList m_devices;  // locations
};

}  // namespace velmora
