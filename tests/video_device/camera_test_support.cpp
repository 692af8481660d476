// SPDX-License-Identifier: Apache-2.0
#include "camera_test_support.h"

#include <utility>

namespace velmora::testing {

// Records the frame under the lock, then wakes waiters and runs onFrame after releasing it, so the
// callback can call LastFrame without deadlocking.
int32_t CountingReceiver::ReceiveFrame(const uint8_t* data, int32_t width, int32_t height,
                                       int32_t length) {
  {
    std::lock_guard lock(m_mutex);
    m_last.width = width;
    m_last.height = height;
    m_last.length = length;
    // Start of the last row in memory: at height 600, 599 strides in. Height must be at least 1.
    const size_t bottomRow = static_cast<size_t>(FrameStride(width)) * (height - 1);
    for (int c = 0; c < 3; ++c) {
      m_last.topLeft[c] = data[c];
      m_last.bottomLeft[c] = data[bottomRow + c];
    }
    // Counted under the lock so that WaitFor cannot miss the wake-up between its check and its
    // sleep.
    ++m_count;
  }
  m_arrived.notify_all();
  if (onFrame) {
    onFrame();
  }
  return 0;
}

// Counts from construction, so it returns at once if enough frames have already arrived.
bool CountingReceiver::WaitFor(int64_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_arrived.wait_for(lock, timeout, [&] { return m_count.load() >= count; });
}

CountingReceiver::Last CountingReceiver::LastFrame() const {
  std::lock_guard lock(m_mutex);
  return m_last;
}

int32_t RecordingListener::OnEvent(uint32_t code, const void* payload, const void* extra) {
  Event event;
  event.code = code;
  std::vector<uint8_t> pixels;
  // Only this event's pointers are cast; others keep just their code, with zero size and an empty
  // path.
  if (code == EVT_PHOTO_CAPTURED && payload != nullptr && extra != nullptr) {
    const auto* info = static_cast<const FrameInfo*>(payload);
    event.width = info->width;
    event.height = info->height;
    for (int c = 0; c < 3; ++c) {
      event.topLeft[c] = info->pixels[c];
    }
    pixels.assign(info->pixels, info->pixels + FrameBytes(info->width, info->height));
    event.path = *static_cast<const std::u16string*>(extra);
  }
  std::lock_guard lock(m_mutex);
  m_events.push_back(event);
  // Events without pixels leave the previous photo's copy in place.
  if (!pixels.empty()) {
    m_pixels = std::move(pixels);
  }
  return 0;
}

std::vector<RecordingListener::Event> RecordingListener::Events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<uint8_t> RecordingListener::LastPixels() const {
  std::lock_guard lock(m_mutex);
  return m_pixels;
}

}  // namespace velmora::testing
