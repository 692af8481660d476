// SPDX-License-Identifier: Apache-2.0
#include "video_device/media_foundation/mf_backend.h"

#include "video_device/media_foundation/mf_device_names.h"

namespace velmora {
namespace {

// Frames per second of a type as a number that orders types; 0 when unknown.
double FrameRateOf(const MfMediaType& type) {
  // Without this check 0/0 would give NaN, and a NaN type chosen first could never be beaten,
  // since every > against it is false. 30000/1001 gives about 29.97.
  return type.frameRateDenominator == 0
             ? 0.0
             : static_cast<double>(type.frameRateNumerator) / type.frameRateDenominator;
}

}  // namespace

const MfMediaType* ChooseNativeType(const std::vector<MfMediaType>& types, int32_t width,
                                    int32_t height, const MediaSubtype& subtype) {
  const MfMediaType* chosen = nullptr;
  for (const MfMediaType& type : types) {
    // The strict > keeps the first of equals: of matching types at 15, 30 and 30 the second is
    // chosen. The null test lets a type of unknown rate (0) win when nothing else matches.
    if (type.subtype == subtype && type.width == width && type.height == height &&
        (chosen == nullptr || FrameRateOf(type) > FrameRateOf(*chosen))) {
      chosen = &type;
    }
  }
  // Points into `types`, so it holds only while the caller keeps that vector unchanged.
  return chosen;
}

MfBackend::MfBackend(MfSystem& system, PullOptions options)
    : SystemPullBackend(system, options, "velmora-mf") {}

void MfBackend::NameDevices(const std::vector<MfDevice>& devices,
                            std::vector<DeviceList::Entry>& entries) const {
  const std::vector<std::u16string> names = DisplayNamesOf(devices);
  for (size_t i = 0; i < devices.size(); ++i) {
    // One index serves both lists because DisplayNamesOf returns one name per device, in the same
    // order.
    entries.push_back({names[i], devices[i].symbolicLink});
  }
}

const MfMediaType* MfBackend::Choose(const std::vector<MfMediaType>& types,
                                     const PullRequest& request) const {
  return ChooseNativeType(types, request.width, request.height, request.subtype);
}

PullFormat MfBackend::FormatOf(const MfMediaType& type) const {
  // Only MJPG and YUY2 are ever chosen.
  return {type.subtype == MEDIASUBTYPE_MJPG ? PullLayout::kMjpg : PullLayout::kYuy2, type.width,
          type.height, type.stride};
}

}  // namespace velmora
