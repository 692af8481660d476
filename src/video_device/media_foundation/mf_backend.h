// SPDX-License-Identifier: Apache-2.0
// The Media Foundation camera backend: real UVC cameras through the system's capture service, on
// Windows the default. Its logic runs against any MfSystem, so that tests drive it with a fake
// camera on every system.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video_device/media_foundation/mf_system.h"
#include "video_device/named_device_list.h"
#include "video_device/video_backend.h"

namespace velmora {

struct MfOptions {
  // Frames after each start that reach the receivers but not a snapshot, while exposure settles.
  int32_t warmupFrames = 3;
  // How long TakeSnapshot waits for the first good frame.
  std::chrono::milliseconds snapshotWait{3000};
};

// Threads: enumeration and CreateVideoOperate come from the dialog's thread, which enters COM and
// Media Foundation for the length of each enumeration (keeping the host's apartment as it is).
// Video objects look links up in the device list (named_device_list.h guards itself).
// The backend must outlive every video object it made (the configured backend lives until process
// exit).
class MfBackend final : public VideoBackend {
 public:
  explicit MfBackend(MfSystem& system, MfOptions options = {});

  int32_t InitialLib() override;
  // The number of devices; -1 when COM or Media Foundation cannot start or the enumeration fails.
  int32_t EnumVideoDevice() override;
  int32_t GetDevDisplayName(std::u16string& name, int32_t index) override;
  int32_t ReleaseLib() override;
  IVideoOperate* CreateVideoOperate() override;

  // The symbolic link of the device with this display name, from the last enumeration or, failing
  // that, a fresh one; empty when no device has that name. Only enumerated devices are opened.
  std::u16string LinkOfDisplayName(const std::u16string& name);

  MfSystem& System() { return m_system; }
  const MfOptions& Options() const { return m_options; }

 private:
  using DeviceList = NamedDeviceList<std::u16string>;
  // A fresh enumeration on the calling thread; false when it failed.
  bool Enumerate(std::vector<DeviceList::Entry>& entries);

  MfSystem& m_system;
  const MfOptions m_options;
  DeviceList m_devices;  // symbolic links
};

}  // namespace velmora
