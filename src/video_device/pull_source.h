// SPDX-License-Identifier: Apache-2.0
// The seam shared by the camera backends whose stream thread pulls samples from the system (Media
// Foundation's source reader, DirectShow's sample grabber): the system's few calls behind one
// small interface, so that tests can put a fake camera in place of the system. Each backend's
// system header (mf_system.h, ds_system.h) says what its devices and media types are and
// instantiates PullSystem with them; only its *_win32.cpp talks to the system itself. Nothing here
// names a system type, so the backends' logic builds and is tested on every system.
//
// Threads: the system's libraries are per thread. A thread that calls EnumerateDevices or
// OpenSource first holds a PullThreadScope from EnterThread, and a source is used and destroyed on
// the thread that opened it; only PullSource::Interrupt may come from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// What one ReadSample brought.
enum class PullRead {
  kSample,       // a sample; its bytes are in the PullSample
  kGap,          // no sample this time (a stream tick, an empty read, a quiet while): read again
  kEnded,        // the stream is over: end of stream, a device error, or the device is gone
  kInterrupted,  // Interrupt was called
};

// The bytes of the last sample read, contiguous. Valid until the next ReadSample or the
// destruction of the source.
struct PullSample {
  const uint8_t* data = nullptr;
  size_t bytes = 0;
};

// One opened device, streaming once its backend has set its type. Destruction closes it.
class PullSource {
 public:
  virtual ~PullSource() = default;
  // Blocks until the next sample, a gap, the end of the stream or an Interrupt.
  virtual PullRead ReadSample(PullSample& sample) = 0;
  // Any thread, any number of times: a pending ReadSample and every later one returns
  // kInterrupted soon after.
  virtual void Interrupt() = 0;
};

// The system's libraries (COM, and Media Foundation where it is used) started on one thread;
// destruction stops them again, on the same thread, in reverse order. A thread whose COM apartment
// the host already chose keeps it.
class PullThreadScope {
 public:
  virtual ~PullThreadScope() = default;
};

// One opened device that lists its media types and streams in the one it is set to.
template <typename MediaType>
class PullTypedSource : public PullSource {
 public:
  // The device's media types, in its order (MediaType::index is the position); 0, or the system's
  // error code.
  virtual int32_t MediaTypes(std::vector<MediaType>& types) = 0;
  // Streams in media type `index`; 0, or the system's error code.
  virtual int32_t SetType(uint32_t index) = 0;
};

// A system's video devices: `Device` as the system lists one, `MediaType` as a device offers one.
// Every status is 0 for success, otherwise the system's error code (an HRESULT on Windows).
template <typename Device, typename MediaType>
class PullSystem {
 public:
  using Source = PullTypedSource<MediaType>;

  virtual ~PullSystem() = default;
  // Starts the system's libraries on the calling thread; nullptr when they cannot start.
  virtual std::unique_ptr<PullThreadScope> EnterThread() = 0;
  // The video capture devices in the order the system gives them.
  virtual int32_t EnumerateDevices(std::vector<Device>& devices) = 0;
  // Opens the listed device at `location` (where a Device says it is opened); a location the
  // system does not list is never opened.
  virtual int32_t OpenSource(const std::u16string& location, std::unique_ptr<Source>& source) = 0;
};

}  // namespace velmora
