// SPDX-License-Identifier: Apache-2.0
// The DirectShow camera backend: the devices of DirectShow's video-input category, on Windows
// where Media Foundation is missing or lists no camera (and under Wine, whose DirectShow reads
// V4L2 devices). Its logic runs against any DsSystem, so that tests drive it with a fake camera on
// every system; the rest is the pull backends' (pull_backend.h).
//
// Threads: as PullBackend's; the system's library is COM, and locations are moniker names.
#pragma once

#include <cstdint>
#include <vector>

#include "video_device/directshow/ds_system.h"
#include "video_device/pull_backend.h"

namespace velmora {

// The media type a stream of exactly width × height in `subtype` uses: among the types with that
// subtype and size, the one with the shortest frame time (the first of equals). A device that
// offers no YUY2 at that size may stream RGB24 in its place, at the same size: the frames are the
// same 24-bit pictures, only unpacked before they reach the backend (as Wine's capture does).
// nullptr when none fits.
const DsMediaType* ChooseMediaType(const std::vector<DsMediaType>& types, int32_t width,
                                   int32_t height, const MediaSubtype& subtype);

class DsBackend final : public SystemPullBackend<DsDevice, DsMediaType> {
 public:
  explicit DsBackend(DsSystem& system, PullOptions options = {});

 private:
  // Named by their device paths' identifiers, or by friendly name alone where they have none.
  void NameDevices(const std::vector<DsDevice>& devices,
                   std::vector<DeviceList::Entry>& entries) const override;
  const DsMediaType* Choose(const std::vector<DsMediaType>& types,
                            const PullRequest& request) const override;
  PullFormat FormatOf(const DsMediaType& type) const override;
};

}  // namespace velmora
