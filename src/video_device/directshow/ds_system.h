// SPDX-License-Identifier: Apache-2.0
// The few DirectShow calls the camera backend makes, behind the pull backends' system interface
// (pull_source.h) so that tests can put a fake camera in place of the system. Nothing here names a
// Windows type; only ds_system_win32.cpp talks to DirectShow itself.
//
// Threads: as PullSystem's; the library EnterThread starts is COM. DirectShow hands samples over
// on a streaming thread of its own, inside the source; ReadSample takes them from there.
#pragma once

#include <cstdint>
#include <string>

#include "video_device/pull_source.h"
#include "video_device/video_device.h"

namespace velmora {

// 0 for success; otherwise the system's error code (an HRESULT on Windows), never 0.
using DsStatus = int32_t;

// {E436EB7D-524F-11CE-9F53-0020AF0BA770}, DirectShow's 24-bit RGB: blue, green, red, rows padded to
// 4 bytes, bottom row first unless the type says otherwise.
inline constexpr MediaSubtype kDsRgb24{
    0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

// One device of the video-input category.
struct DsDevice {
  // Where the source is opened: the device's moniker name, which every device has.
  std::u16string location;
  // The device path; a USB camera's holds "vid_xxxx&pid_yyyy". Empty when the device has none
  // (Wine's devices).
  std::u16string devicePath;
  std::u16string friendlyName;
};

// One media type of a device's capture pin.
struct DsMediaType {
  uint32_t index = 0;  // position in the pin's list of types
  MediaSubtype subtype;
  int32_t width = 0;
  int32_t height = 0;
  // Uncompressed RGB rows come bottom row first (a positive DIB height).
  bool bottomUp = false;
  // The frame time in 100 ns units; 0 when the device does not say.
  int64_t frameTime = 0;
};

// One opened device: its capture filter in a graph that ends in a sample sink. MediaTypes gives
// the capture pin's types, SetType connects the pin in one and runs the graph, and ReadSample
// gives kGap after a short while without a sample. Destruction stops the graph and releases it.
using DsSource = PullTypedSource<DsMediaType>;

using DsSystem = PullSystem<DsDevice, DsMediaType>;

// The real DirectShow; lives until process exit. Only on Windows.
DsSystem& RealDsSystem();

}  // namespace velmora
