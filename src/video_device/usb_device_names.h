// SPDX-License-Identifier: Apache-2.0
// Display names of the system's cameras, in the form the head roles read on every system:
// "VID_XXXX&PID_YYYY <friendly name>", the identifiers taken from the device's path (a Media
// Foundation symbolic link, a DirectShow device path). Shared by the Windows backends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// "VID_XXXX&PID_YYYY" (upper-case hexadecimal) from a device path holding "vid_xxxx&pid_yyyy"
// in either case, e.g. "\\?\usb#vid_2e53&pid_4c6b&mi_00#7&1b2c&0&0000#{...}\global"; empty when
// the path has no such pair of four-digit identifiers.
std::u16string UsbIdentifiersOfLink(std::u16string_view symbolicLink);

// The identifiers (when the path has them), a space and the friendly name ("Camera" when the
// device gives none); a device without USB identifiers is named by its friendly name alone.
std::u16string CameraDisplayName(std::u16string_view devicePath, std::u16string_view friendlyName);

// Gives a name that an earlier one already has " (2)", " (3)", ... so that every name selects one
// device.
void MakeDisplayNamesUnique(std::vector<std::u16string>& names);

}  // namespace velmora
