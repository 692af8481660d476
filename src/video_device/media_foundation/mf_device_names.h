// SPDX-License-Identifier: Apache-2.0
// Display names of Media Foundation cameras, in the form the head roles read on every system:
// "VID_XXXX&PID_YYYY <friendly name>", the identifiers taken from the device's symbolic link.
#pragma once

#include <string>
#include <vector>

#include "video_device/media_foundation/mf_system.h"
#include "video_device/usb_device_names.h"

namespace velmora {

// One display name per device, in the devices' order: the identifiers (when the link has them),
// a space and the friendly name ("Camera" when the device gives none). A name that an earlier
// device already has gets " (2)", " (3)", ... so that every name selects one device.
std::vector<std::u16string> DisplayNamesOf(const std::vector<MfDevice>& devices);

}  // namespace velmora
