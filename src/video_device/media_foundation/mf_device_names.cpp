// SPDX-License-Identifier: Apache-2.0
#include "video_device/media_foundation/mf_device_names.h"

#include "video_device/usb_device_names.h"

namespace velmora {

// Builds each camera's name from its symbolic link and friendly name, then settles duplicates in a
// second pass, once the whole list is known.
std::vector<std::u16string> DisplayNamesOf(const std::vector<MfDevice>& devices) {
  std::vector<std::u16string> names;
  names.reserve(devices.size());
  for (const MfDevice& device : devices) {
    names.push_back(CameraDisplayName(device.symbolicLink, device.friendlyName));
  }
  MakeDisplayNamesUnique(names);
  return names;
}

}  // namespace velmora
