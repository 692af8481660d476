// SPDX-License-Identifier: Apache-2.0
// Finding the cameras: the video capture nodes under the device directory, in the order of their
// node numbers, each with a display name that begins with its USB identifiers.
#pragma once

#include <string>
#include <vector>

#include "video_device/v4l2/v4l2_system.h"

namespace velmora {

// Where the device nodes and sysfs are; tests point both at a fixture tree.
struct V4l2Paths {
  std::string devRoot = "/dev";
  std::string sysfsRoot = "/sys";
};

struct V4l2Device {
  std::string path;            // e.g. "/dev/video2"
  std::u16string displayName;  // e.g. u"VID_2E53&PID_4C6B Document Camera (/dev/video2)"
};

// The nodes named videoN under paths.devRoot whose device capabilities include video capture and
// streaming (UVC metadata nodes have neither), sorted by N. A node that cannot be opened is left
// out. The name is the driver's card name, or the USB product string where the card name fills
// its field and so may have been cut.
std::vector<V4l2Device> EnumerateV4l2Devices(V4l2System& system, const V4l2Paths& paths);

// What sysfs tells of the USB device above a node.
struct UsbDeviceInfo {
  std::string identifiers;  // "VID_XXXX&PID_YYYY" (upper-case hexadecimal), empty when malformed
  std::string product;      // the device's product string, empty when it has none
};

// The USB device above the node named `node` (e.g. "video2"); all empty when there is none.
UsbDeviceInfo UsbDeviceOf(const std::string& sysfsRoot, const std::string& node);

// "VID_XXXX&PID_YYYY" (upper-case hexadecimal) of the USB device above the node named `node`
// (e.g. "video2"), read from sysfs; empty when the node has no USB parent.
std::string UsbIdentifiersOf(const std::string& sysfsRoot, const std::string& node);

}  // namespace velmora
