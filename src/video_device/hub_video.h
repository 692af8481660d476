// SPDX-License-Identifier: Apache-2.0
// The base of every built-in backend's video object: it owns the FrameHub (listener, receivers,
// latest frame, snapshot) and implements, once, the operations that only hand over to it. A
// backend adds its device's own steps: SelectDevice, StartStream, StopStream, TeardownStep2 and
// StopDevice.
//
// Threads: as IVideoOperate's: every operation from the dialog's thread, one at a time; the
// backend's delivery thread reaches the hub through Hub() (Deliver, StreamLost). See frame_hub.h
// for the hub's guards.
//
// Stop order (Stop(): StopStream, both teardown steps, SelectDevice and StartStream before they
// start anew, and the backend's destructor):
//  1. StopDevice(), the backend's own steps: ask its delivery thread to stop, join it, drop its
//     buffers;
//  2. end the hub's stream, so that a snapshot stops waiting;
//  3. (this class's destructor, after the backend's) disconnect: drop the listener and the
//     receivers, after any delivery in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "video_device/frame_hub.h"
#include "video_device/video_device.h"

namespace velmora {

class HubVideo : public IVideoOperate {
 public:
  HubVideo(const HubVideo&) = delete;
  HubVideo& operator=(const HubVideo&) = delete;

  int32_t Initialize() final;
  // Deletes the object; its destructors run the stop order.
  int32_t Release() final;
  int32_t RegisterEventListener(IEventListener* listener) final;
  int32_t TeardownStep1() final;
  int32_t AddStreamReceiver(IStreamReciver* receiver) final;
  int32_t RemoveStreamReceiver(IStreamReciver* receiver) final;
  int32_t TakeSnapshot(std::u16string path, int32_t flags) final;

 protected:
  // `warmupFrames` and `snapshotWait` as FrameHub takes them.
  HubVideo(int32_t warmupFrames, std::chrono::milliseconds snapshotWait);
  // Step 3 of the stop order. A backend's destructor calls Stop() first: StopDevice cannot be
  // reached from here.
  virtual ~HubVideo();

  // Steps 1 and 2 of the stop order; harmless when nothing streams.
  void Stop();
  // The backend's step 1: afterwards none of its threads delivers and its buffers are dropped.
  virtual void StopDevice() = 0;

  FrameHub& Hub() { return m_hub; }

 private:
  FrameHub m_hub;
};

}  // namespace velmora
