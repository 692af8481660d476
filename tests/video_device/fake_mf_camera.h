// SPDX-License-Identifier: Apache-2.0
// A fake camera behind the Media Foundation backend's seam: devices with symbolic links, friendly
// names and native types, over the machinery all pull fakes share (fake_pull_camera.h: queued
// samples, faults, a vanishing device, and the checks of the seam's use).
//
// Threads: as FakePullSystem's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake_pull_camera.h"
#include "video_device/media_foundation/mf_system.h"

namespace velmora::testing {

struct FakeMfCamera {
  std::u16string link;
  std::u16string friendlyName = u"Fake Camera";
  std::vector<MfMediaType> types;  // their index is set from their position
};

// A native type of the given subtype and size, at `fps` frames per second.
MfMediaType FakeType(const MediaSubtype& subtype, int32_t width, int32_t height, uint32_t fps = 30,
                     int32_t stride = 0);

class FakeMfSystem final : public FakePullSystem<FakeMfCamera, MfDevice, MfMediaType> {
 public:
  // Statuses: MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED, MF_E_INVALIDMEDIATYPE.
  FakeMfSystem()
      : FakePullSystem(static_cast<int32_t>(0xC00D3EA2), static_cast<int32_t>(0xC00D36B4)) {}

 private:
  MfDevice DeviceOf(const FakeMfCamera& camera) const override {
    return {camera.link, camera.friendlyName};
  }
  std::u16string LocationOf(const FakeMfCamera& camera) const override { return camera.link; }
};

}  // namespace velmora::testing
