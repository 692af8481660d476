// SPDX-License-Identifier: Apache-2.0
// What every camera backend's tests use: a receiver that counts the frames of a stream and a
// listener that records the events (and the process's thread count, thread_count.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/frame_interfaces.h"
#include "thread_count.h"

namespace velmora::testing {

// Counts frames and remembers the last one's size and first pixel.
class CountingReceiver final : public IStreamReciver {
 public:
  int32_t ReceiveFrame(const uint8_t* data, int32_t width, int32_t height, int32_t length) override;
  int64_t Count() const { return m_count.load(); }
  // Waits until at least `count` frames have arrived; false on timeout.
  bool WaitFor(int64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  struct Last {
    int32_t width = 0;
    int32_t height = 0;
    int32_t length = 0;
    uint8_t topLeft[3] = {};
    uint8_t bottomLeft[3] = {};
  };
  Last LastFrame() const;
  // Called on every frame, after it is counted (set before frames flow).
  std::function<void()> onFrame;

 private:
  std::atomic<int64_t> m_count{0};
  mutable std::mutex m_mutex;
  std::condition_variable m_arrived;
  Last m_last;
};

// Records every event: its code, the frame's size and first pixel, and the path.
class RecordingListener final : public IEventListener {
 public:
  int32_t OnEvent(uint32_t code, const void* payload, const void* extra) override;
  struct Event {
    uint32_t code = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t topLeft[3] = {};
    std::u16string path;
  };
  std::vector<Event> Events() const;
  // Frame of the last EVT_PHOTO_CAPTURED, copied.
  std::vector<uint8_t> LastPixels() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  std::vector<uint8_t> m_pixels;
};

}  // namespace velmora::testing
