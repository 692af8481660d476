// SPDX-License-Identifier: Apache-2.0
// The delivery hub's snapshot: the listener gets the latest frame itself, and frames that arrive
// meanwhile neither change it under the listener nor stop reaching the receivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "video_device/frame_hub.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kWidth = 8;
constexpr int32_t kHeight = 4;

class CountingReceiver final : public IStreamReciver {
 public:
  int32_t ReceiveFrame(const uint8_t*, int32_t, int32_t, int32_t) override {
    std::lock_guard lock(m_mutex);
    ++m_frames;
    m_arrived.notify_all();
    return 0;
  }
  bool WaitFor(int32_t frames) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, 10s, [&] { return m_frames >= frames; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  int32_t m_frames = 0;
};

void DeliverFilled(FrameHub& hub, uint8_t value) {
  std::vector<uint8_t> frame(FrameBytes(kWidth, kHeight), value);
  hub.Deliver(frame, kWidth, kHeight);
}

// Inside the event, another thread delivers frames of a new picture; the snapshot's pixels must
// stay those of the frame taken, as the capture pipeline reads them in place.
class StillFrameListener final : public IEventListener {
 public:
  StillFrameListener(FrameHub& hub, CountingReceiver& receiver)
      : m_hub(hub), m_receiver(receiver) {}

  int32_t OnEvent(uint32_t code, const void* payload, const void*) override {
    if (code != EVT_PHOTO_CAPTURED) {
      return 0;
    }
    const auto* frame = static_cast<const FrameInfo*>(payload);
    const size_t bytes = FrameBytes(frame->width, frame->height);
    first = frame->pixels[0];
    if (deliverDuringEvent) {
      std::thread delivery([this] {
        for (int i = 0; i < 3; ++i) {
          DeliverFilled(m_hub, 0x22);
        }
      });
      deliveredMeanwhile = m_receiver.WaitFor(4);  // the first frame and these three
      delivery.join();
    }
    unchanged = std::all_of(frame->pixels, frame->pixels + bytes,
                            [&](uint8_t byte) { return byte == first; });
    return 0;
  }

  bool deliverDuringEvent = true;
  uint8_t first = 0;
  bool deliveredMeanwhile = false;
  bool unchanged = false;

 private:
  FrameHub& m_hub;
  CountingReceiver& m_receiver;
};

TEST(FrameHubSnapshot, ListenerReadsTheLatestFrameUnchangedWhileFramesArrive) {
  FrameHub hub(0, 1000ms);
  CountingReceiver receiver;
  StillFrameListener listener(hub, receiver);
  hub.SetListener(&listener);
  hub.AddReceiver(&receiver);
  hub.BeginStream();
  DeliverFilled(hub, 0x11);

  ASSERT_EQ(hub.TakeSnapshot(u"a.jpg"), 0);
  EXPECT_EQ(listener.first, 0x11);
  EXPECT_TRUE(listener.deliveredMeanwhile) << "frames stopped reaching the receivers";
  EXPECT_TRUE(listener.unchanged) << "the snapshot's frame changed while the listener read it";

  // Once the snapshot is back, the next frame is the latest again.
  listener.deliverDuringEvent = false;
  DeliverFilled(hub, 0x33);
  ASSERT_EQ(hub.TakeSnapshot(u"b.jpg"), 0);
  EXPECT_EQ(listener.first, 0x33);
  EXPECT_TRUE(listener.unchanged);
  hub.EndStream();
}

}  // namespace
}  // namespace velmora
