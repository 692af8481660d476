// SPDX-License-Identifier: Apache-2.0
// The video object of the V4L2 backend: one opened capture node, its mapped buffers and the
// thread that dequeues, decodes and delivers frames.
//
// Threads: every IVideoOperate operation comes from the dialog's thread (one at a time) and owns
// m_fd, m_buffers, m_format and m_thread; the delivery thread reads them only between the start
// of the thread and its join. m_stopRequested is the one flag both threads touch. Frames,
// receivers, the listener and snapshots go through the hub of HubVideo (hub_video.h).
//
// Stop order (HubVideo::Stop: StopStream, both teardown steps, and the destructor, which Release
// runs):
//  1. stop: set m_stopRequested; the delivery thread sees it within one poll timeout;
//  2. join the delivery thread;
//  3. drop pending work: VIDIOC_STREAMOFF (queued buffers are discarded by the driver), unmap
//     every buffer and free them (VIDIOC_REQBUFS 0); then HubVideo tells the hub the stream has
//     ended so a snapshot stops waiting;
//  4. disconnect: TeardownStep2 and the destructor close the node; HubVideo's destructor then
//     drops the listener and the receivers (after any delivery in flight).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "video_device/frame_decoder.h"
#include "video_device/hub_video.h"
#include "video_device/video_device.h"

namespace velmora {

class V4l2Backend;
class V4l2System;

// The negotiated format of a running stream.
struct V4l2StreamFormat {
  uint32_t fourcc = 0;  // V4L2_PIX_FMT_MJPEG or V4L2_PIX_FMT_YUYV
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerLine = 0;  // of the YUYV rows
};

// The delivery thread's decoding of one dequeued buffer into `frame` (sized here) in the frame
// layout; FrameHub::Deliver then hands it on. False when the buffer does not decode cleanly.
bool DecodeCapturedFrame(FrameDecoder& decoder, const V4l2StreamFormat& format, const uint8_t* data,
                         size_t bytes, std::vector<uint8_t>& frame);

class V4l2Video final : public HubVideo {
 public:
  explicit V4l2Video(V4l2Backend& backend);

  int32_t TeardownStep2() override;
  int32_t SelectDevice(std::u16string displayName) override;
  int32_t StopStream() override;
  int32_t StartStream(int32_t width, int32_t height, MediaSubtype subtype) override;

 private:
  struct MappedBuffer {
    void* address = nullptr;
    size_t length = 0;
  };

  ~V4l2Video() override;
  // Steps 1 to 3 of the stop order; harmless when nothing streams.
  void StopDevice() override;
  void FreeBuffers();
  void CloseDevice();
  // A failed start: one diagnostic line naming the node and `what`; returns `result`.
  int32_t StartFailed(int32_t result, const std::string& what);
  // A failed call of a start: gives the driver's buffers back and names `call` and `error`.
  int32_t CallFailed(int32_t result, const char* call, int error);
  void DeliveryLoop() noexcept;
  void DeliverFrames();

  V4l2Backend& m_backend;
  V4l2System& m_system;
  int m_fd = -1;
  std::string m_path;  // of the open node, for diagnostics
  std::vector<MappedBuffer> m_buffers;
  V4l2StreamFormat m_format;
  bool m_streamOn = false;
  std::atomic<bool> m_stopRequested{false};
  std::thread m_thread;
};

}  // namespace velmora
