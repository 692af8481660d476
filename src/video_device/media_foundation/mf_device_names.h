// SPDX-License-Identifier: Apache-2.0
// Display names of Media Foundation cameras, in the form the head roles read on every system:
// "VID_XXXX&PID_YYYY <friendly name>", the identifiers taken from the device's symbolic link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "video_device/media_foundation/mf_system.h"

namespace velmora {

// "VID_XXXX&PID_YYYY" (upper-case hexadecimal) from a symbolic link holding "vid_xxxx&pid_yyyy"
// in either case, e.g. "\\?\usb#vid_2e53&pid_4c6b&mi_00#7&1b2c&0&0000#{...}\global"; empty when
// the link has no such pair of four-digit identifiers.
std::u16string UsbIdentifiersOfLink(std::u16string_view symbolicLink);

// One display name per device, in the devices' order: the identifiers (when the link has them),
// a space and the friendly name ("Camera" when the device gives none). A name that an earlier
// device already has gets " (2)", " (3)", ... so that every name selects one device.
std::vector<std::u16string> DisplayNamesOf(const std::vector<MfDevice>& devices);

}  // namespace velmora
