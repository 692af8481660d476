// SPDX-License-Identifier: Apache-2.0
// The delivery side shared by every video object of the built-in backends: the registered
// receivers and listener, the latest good frame, and the snapshot that hands it to the listener.
//
// Threads:
//  - The dialog's thread calls SetListener, AddReceiver, RemoveReceiver, BeginStream, EndStream,
//    TakeSnapshot and Disconnect (the video object's own operations).
//  - The video object's delivery thread calls Deliver and StreamLost.
// Guards: m_listMutex guards m_receivers and m_listener; m_deliveryMutex is held while frames are
// handed to receivers, so RemoveReceiver and Disconnect can wait for a delivery in flight (it is
// recursive so that a receiver may add or remove receivers from inside ReceiveFrame);
// m_frameMutex guards the latest frame and the stream state, with m_frameReady signalled when
// either changes; while m_snapshotLent is set, the snapshot's listener reads m_latest without it
// and nothing else touches the buffer.
// A receiver must therefore not wait, inside ReceiveFrame, for the thread that removes receivers or
// stops the stream (post work to it instead): that thread waits for the delivery to finish.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/frame_interfaces.h"
#include "core/thread_annotations.h"

namespace velmora {

class FrameHub {
 public:
  // `warmupFrames` frames after each BeginStream reach the receivers but never a snapshot (the
  // exposure settles during them). TakeSnapshot waits at most `snapshotWait` for a good frame.
  FrameHub(int32_t warmupFrames, std::chrono::milliseconds snapshotWait);
  FrameHub(const FrameHub&) = delete;
  FrameHub& operator=(const FrameHub&) = delete;

  // --- dialog thread ---
  int32_t SetListener(IEventListener* listener);
  // Non-zero for a null receiver or one already registered (it would get every frame twice).
  int32_t AddReceiver(IStreamReciver* receiver);
  // Once this returns, `receiver` gets no further frame (unless called from inside a delivery).
  // Non-zero when it was not registered.
  int32_t RemoveReceiver(IStreamReciver* receiver);
  // A stream starts: forgets the previous stream's frames.
  void BeginStream();
  // The stream has stopped (its delivery thread is joined): no snapshot waits for it any more.
  void EndStream();
  // Hands the latest good frame (or the first one within the wait) to the listener as
  // EVT_PHOTO_CAPTURED with `path`, on the calling thread; returns once the listener has returned.
  // The listener reads the hub's own buffer, not a copy: while it runs, frames still reach the
  // receivers but none replaces the latest frame. Non-zero, without an event, when there is no
  // listener or no frame came in time. One snapshot at a time (the dialog's thread).
  int32_t TakeSnapshot(const std::u16string& path);
  // Forgets the listener and every receiver, after any delivery in flight has finished.
  void Disconnect();

  // --- delivery thread ---
  // Hands one frame in the frame layout to every receiver. The hub may keep the buffer as the
  // latest frame and give back another one in its place (swapped, so no copy is made): the caller
  // must size `frame` again before writing the next frame into it.
  void Deliver(std::vector<uint8_t>& frame, int32_t width, int32_t height);
  // The stream ended on its own (the device is gone): snapshots stop waiting and get no frame.
  void StreamLost();

 private:
  const int32_t m_warmupFrames;
  const std::chrono::milliseconds m_snapshotWait;

  Mutex m_listMutex;
  std::vector<IStreamReciver*> m_receivers VELMORA_GUARDED_BY(m_listMutex);
  IEventListener* m_listener VELMORA_GUARDED_BY(m_listMutex) = nullptr;

  RecursiveMutex m_deliveryMutex;
  // Delivery thread only.
  std::vector<IStreamReciver*> m_deliveryCopy VELMORA_GUARDED_BY(m_deliveryMutex);

  Mutex m_frameMutex;
  ConditionVariable m_frameReady;
  bool m_streaming VELMORA_GUARDED_BY(m_frameMutex) = false;
  int64_t m_framesThisStream VELMORA_GUARDED_BY(m_frameMutex) = 0;
  bool m_haveLatest VELMORA_GUARDED_BY(m_frameMutex) = false;
  // m_latest is with the snapshot's listener.
  bool m_snapshotLent VELMORA_GUARDED_BY(m_frameMutex) = false;
  std::vector<uint8_t> m_latest VELMORA_GUARDED_BY(m_frameMutex);
  int32_t m_latestWidth VELMORA_GUARDED_BY(m_frameMutex) = 0;
  int32_t m_latestHeight VELMORA_GUARDED_BY(m_frameMutex) = 0;
  uint32_t m_latestNumber VELMORA_GUARDED_BY(m_frameMutex) = 0;
};

}  // namespace velmora
