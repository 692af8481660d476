// SPDX-License-Identifier: Apache-2.0
// The Media Foundation camera backend: real UVC cameras through the system's capture service, on
// Windows the default. Its logic runs against any MfSystem, so that tests drive it with a fake
// camera on every system; the rest is the pull backends' (pull_backend.h).
//
// Threads: as PullBackend's; the system's libraries are COM and Media Foundation, and locations
// are symbolic links.
#pragma once

#include <cstdint>
#include <vector>

#include "video_device/media_foundation/mf_system.h"
#include "video_device/pull_backend.h"

namespace velmora {

// The native type a stream of exactly width × height in `subtype` uses: among the types with that
// subtype and size, the one with the highest frame rate (the first of equals); nullptr when none.
const MfMediaType* ChooseNativeType(const std::vector<MfMediaType>& types, int32_t width,
                                    int32_t height, const MediaSubtype& subtype);

class MfBackend final : public SystemPullBackend<MfDevice, MfMediaType> {
 public:
  explicit MfBackend(MfSystem& system, PullOptions options = {});

 private:
  void NameDevices(const std::vector<MfDevice>& devices,
                   std::vector<DeviceList::Entry>& entries) const override;
  const MfMediaType* Choose(const std::vector<MfMediaType>& types,
                            const PullRequest& request) const override;
  PullFormat FormatOf(const MfMediaType& type) const override;
};

}  // namespace velmora
