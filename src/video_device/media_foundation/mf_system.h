// SPDX-License-Identifier: Apache-2.0
// The few Media Foundation calls the camera backend makes, behind one small interface so that
// tests can put a fake camera in place of the system (as V4l2System does on Linux). Nothing here
// names a Windows type: the backend's logic builds and is tested on every system, and only
// mf_system_win32.cpp talks to Media Foundation itself.
//
// Threads: COM and Media Foundation are per-thread. A thread that calls EnumerateDevices or
// OpenSource first holds an MfThreadScope from EnterThread, and a source is used and destroyed on
// the thread that opened it; only MfSource::Interrupt may come from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video_device/video_device.h"

namespace velmora {

// 0 for success; otherwise the system's error code (an HRESULT on Windows), never 0.
using MfStatus = int32_t;

// One video capture device as the system lists it.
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

// What one ReadSample brought.
enum class MfRead {
  kSample,       // a sample; its bytes are in the MfSample
  kGap,          // no sample this time (a stream tick or an empty read): read again
  kEnded,        // the stream is over: end of stream, a device error, or the device is gone
  kInterrupted,  // Interrupt was called
};

// The bytes of the last sample read, contiguous. Valid until the next ReadSample or the
// destruction of the source.
struct MfSample {
  const uint8_t* data = nullptr;
  size_t bytes = 0;
};

// One opened device with its source reader. Destruction shuts both down.
class MfSource {
 public:
  virtual ~MfSource() = default;
  // The native media types of the first video stream, in the device's order.
  virtual MfStatus NativeTypes(std::vector<MfMediaType>& types) = 0;
  // Makes native type `index` the reader's output type and selects the stream.
  virtual MfStatus SetType(uint32_t index) = 0;
  // Blocks until the next sample, the end of the stream or an Interrupt.
  virtual MfRead ReadSample(MfSample& sample) = 0;
  // Any thread, any number of times: a pending ReadSample and every later one returns
  // kInterrupted soon after.
  virtual void Interrupt() = 0;
};

// COM and Media Foundation started on one thread; destruction stops them again, on the same
// thread, in reverse order. A thread whose COM apartment the host already chose keeps it.
class MfThreadScope {
 public:
  virtual ~MfThreadScope() = default;
};

class MfSystem {
 public:
  virtual ~MfSystem() = default;
  // Starts COM and Media Foundation on the calling thread; nullptr when either cannot start.
  virtual std::unique_ptr<MfThreadScope> EnterThread() = 0;
  // The video capture devices in the order the system gives them.
  virtual MfStatus EnumerateDevices(std::vector<MfDevice>& devices) = 0;
  // Activates the device with this symbolic link and makes a source reader for it.
  virtual MfStatus OpenSource(const std::u16string& symbolicLink,
                              std::unique_ptr<MfSource>& source) = 0;
};

// The real Media Foundation; lives until process exit. Only on Windows.
MfSystem& RealMfSystem();

}  // namespace velmora
