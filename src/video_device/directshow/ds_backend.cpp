// SPDX-License-Identifier: Apache-2.0
#include "video_device/directshow/ds_backend.h"

#include <cstdint>
#include <utility>

#include "video_device/usb_device_names.h"

namespace velmora {
namespace {

// A frame time that orders types, the shortest first; unknown ones last.
int64_t FrameTimeOf(const DsMediaType& type) {
  // A frame time of 333333 sorts before 400000, while 0 becomes INT64_MAX and loses to both.
  return type.frameTime > 0 ? type.frameTime : INT64_MAX;
}

// The strict comparison keeps the first of equal types, and the null test lets a type of unknown
// frame time win when nothing else fits. The result points into `types`, so it is valid only while
// that vector is unchanged.
const DsMediaType* FastestOf(const std::vector<DsMediaType>& types, int32_t width, int32_t height,
                             const MediaSubtype& subtype) {
  const DsMediaType* chosen = nullptr;
  for (const DsMediaType& type : types) {
    if (type.subtype == subtype && type.width == width && type.height == height &&
        (chosen == nullptr || FrameTimeOf(type) < FrameTimeOf(*chosen))) {
      chosen = &type;
    }
  }
  return chosen;
}

}  // namespace

const DsMediaType* ChooseMediaType(const std::vector<DsMediaType>& types, int32_t width,
                                   int32_t height, const MediaSubtype& subtype) {
  const DsMediaType* chosen = FastestOf(types, width, height, subtype);
  // RGB24 is tried only when no YUY2 type has this size, so a slow YUY2 type still beats a faster
  // RGB24 one; a request for another subtype gets no substitute.
  if (chosen == nullptr && subtype == MEDIASUBTYPE_YUY2) {
    chosen = FastestOf(types, width, height, kDsRgb24);
  }
  return chosen;
}

DsBackend::DsBackend(DsSystem& system, PullOptions options)
    : SystemPullBackend(system, options, "velmora-ds") {}

void DsBackend::NameDevices(const std::vector<DsDevice>& devices,
                            std::vector<DeviceList::Entry>& entries) const {
  std::vector<std::u16string> names;
  for (const DsDevice& device : devices) {
    names.push_back(CameraDisplayName(device.devicePath, device.friendlyName));
  }
  // Runs on the complete list, since a clash shows only once all names are known. It must keep
  // their order and number: the loop below pairs name i with device i.
  MakeDisplayNamesUnique(names);
  for (size_t i = 0; i < devices.size(); ++i) {
    entries.push_back({std::move(names[i]), devices[i].location});
  }
}

const DsMediaType* DsBackend::Choose(const std::vector<DsMediaType>& types,
                                     const PullRequest& request) const {
  return ChooseMediaType(types, request.width, request.height, request.subtype);
}

PullFormat DsBackend::FormatOf(const DsMediaType& type) const {
  // Taken from the chosen type, not the request, because Choose may have put RGB24 in place of
  // YUY2.
  PullLayout layout = PullLayout::kBgr24;  // RGB24 in place of YUY2
  if (type.subtype == MEDIASUBTYPE_MJPG) {
    layout = PullLayout::kMjpg;
  } else if (type.subtype == MEDIASUBTYPE_YUY2) {
    layout = PullLayout::kYuy2;
  }
  return {layout, type.width, type.height, 0, type.bottomUp};
}

}  // namespace velmora
