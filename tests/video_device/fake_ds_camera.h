// SPDX-License-Identifier: Apache-2.0
// A fake camera behind the DirectShow backend's seam: devices with locations, device paths,
// friendly names and media types, over the machinery all pull fakes share (fake_pull_camera.h:
// queued samples, faults, a vanishing device, and the checks of the seam's use).
//
// Threads: as FakePullSystem's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake_pull_camera.h"
#include "video_device/directshow/ds_system.h"

namespace velmora::testing {

struct FakeDsCamera {
  std::u16string location;
  std::u16string devicePath;  // empty: a device without one, as Wine lists them
  std::u16string friendlyName = u"Fake Camera";
  std::vector<DsMediaType> types;  // their index is set from their position
};

// A media type of the given subtype and size, at `fps` frames per second (0: the device does not
// say).
DsMediaType FakeDsType(const MediaSubtype& subtype, int32_t width, int32_t height,
                       uint32_t fps = 30, bool bottomUp = false);

class FakeDsSystem final : public FakePullSystem<FakeDsCamera, DsDevice, DsMediaType> {
 public:
  // Statuses: VFW_E_NOT_FOUND, VFW_E_TYPE_NOT_ACCEPTED.
  FakeDsSystem()
      : FakePullSystem(static_cast<int32_t>(0x80040216), static_cast<int32_t>(0x8004022A)) {}

 private:
  DsDevice DeviceOf(const FakeDsCamera& camera) const override {
    return {camera.location, camera.devicePath, camera.friendlyName};
  }
  std::u16string LocationOf(const FakeDsCamera& camera) const override { return camera.location; }
};

}  // namespace velmora::testing
