// SPDX-License-Identifier: Apache-2.0
// The few Media Foundation calls the camera backend makes, behind the pull backends' system
// interface (pull_source.h) so that tests can put a fake camera in place of the system. Nothing
// here names a Windows type; only mf_system_win32.cpp talks to Media Foundation itself.
//
// Threads: as PullSystem's; the libraries EnterThread starts are COM and Media Foundation.
#pragma once

#include <cstdint>
#include <string>

#include "video_device/pull_source.h"
#include "video_device/video_device.h"

namespace velmora {

// 0 for success; otherwise the system's error code (an HRESULT on Windows), never 0.
using MfStatus = int32_t;

// One video capture device as the system lists it; it is opened at its symbolic link.
struct MfDevice {
  // The device's symbolic link; a USB camera's holds "vid_xxxx&pid_yyyy".
  std::u16string symbolicLink;
  std::u16string friendlyName;
};

// One native media type of a device's video stream.
struct MfMediaType {
  uint32_t index = 0;  // position in the stream's list of native types
  MediaSubtype subtype;
  int32_t width = 0;
  int32_t height = 0;
  // Bytes per row of an uncompressed sample; 0 when the device does not say (rows are then
  // packed).
  int32_t stride = 0;
  // Frames per second as a fraction; 0/0 when the device does not say.
  uint32_t frameRateNumerator = 0;
  uint32_t frameRateDenominator = 0;
};

// One activated device with its synchronous source reader: MediaTypes gives the native types of
// the first video stream, SetType makes one the reader's output type and selects the stream, and
// ReadSample gives kGap for a stream tick. Destruction shuts both down.
using MfSource = PullTypedSource<MfMediaType>;

using MfSystem = PullSystem<MfDevice, MfMediaType>;

// The real Media Foundation; lives until process exit. Only on Windows.
MfSystem& RealMfSystem();

}  // namespace velmora
