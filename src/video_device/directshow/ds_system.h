// SPDX-License-Identifier: Apache-2.0
// The few DirectShow calls the camera backend makes, behind one small interface so that tests can
// put a fake camera in place of the system. Nothing here names a Windows type: the backend's logic
// builds and is tested on every system, and only ds_system_win32.cpp talks to DirectShow itself.
//
// Threads: COM is per thread. A thread that calls EnumerateDevices or OpenSource first holds a
// DsThreadScope from EnterThread, and a source is used and destroyed on the thread that opened it;
// only DsSource::Interrupt may come from another thread. DirectShow hands samples over on a
// streaming thread of its own, inside the source; ReadSample takes them from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// What one ReadSample brought.
enum class DsRead {
  kSample,       // a sample; its bytes are in the DsSample
  kGap,          // no sample this time: read again
  kEnded,        // the stream is over: a device error, or the device is gone
  kInterrupted,  // Interrupt was called
};

// The bytes of the last sample read. Valid until the next ReadSample or the destruction of the
// source.
struct DsSample {
  const uint8_t* data = nullptr;
  size_t bytes = 0;
};

// One opened device: its capture filter in a graph that ends in a sample sink. Destruction stops
// the graph and releases it.
class DsSource {
 public:
  virtual ~DsSource() = default;
  // The media types of the capture pin, in the device's order.
  virtual DsStatus MediaTypes(std::vector<DsMediaType>& types) = 0;
  // Connects the capture pin in media type `index` and runs the graph.
  virtual DsStatus Run(uint32_t index) = 0;
  // Blocks until the next sample, a short while without one (kGap), the end of the stream or an
  // Interrupt.
  virtual DsRead ReadSample(DsSample& sample) = 0;
  // Any thread, any number of times: a pending ReadSample and every later one returns
  // kInterrupted soon after.
  virtual void Interrupt() = 0;
};

// COM started on one thread; destruction stops it again on the same thread. A thread whose COM
// apartment the host already chose keeps it.
class DsThreadScope {
 public:
  virtual ~DsThreadScope() = default;
};

class DsSystem {
 public:
  virtual ~DsSystem() = default;
  // Starts COM on the calling thread; nullptr when it cannot start.
  virtual std::unique_ptr<DsThreadScope> EnterThread() = 0;
  // The devices of the video-input category in the order the system gives them.
  virtual DsStatus EnumerateDevices(std::vector<DsDevice>& devices) = 0;
  // Opens the listed device at `location` (DsDevice::location).
  virtual DsStatus OpenSource(const std::u16string& location,
                              std::unique_ptr<DsSource>& source) = 0;
};

// The real DirectShow; lives until process exit. Only on Windows.
DsSystem& RealDsSystem();

}  // namespace velmora
