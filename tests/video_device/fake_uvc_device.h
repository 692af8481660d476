// SPDX-License-Identifier: Apache-2.0
// A fake UVC camera behind the V4L2 backend's system-call wrapper: nodes with capabilities, card
// names and the modes they support; buffers that the backend maps; frames that the test queues;
// and faults injected into dequeue or a whole unplug.
//
// Threads: every field is guarded by m_mutex; m_changed wakes a Poll when frames, faults or the
// stream state change. Callable from the backend's threads and the test's at once.
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "video_device/v4l2/v4l2_system.h"

namespace velmora::testing {

struct FakeMode {
  uint32_t fourcc = V4L2_PIX_FMT_MJPEG;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct FakeNode {
  std::string path;
  std::string card = "Fake Camera";
  uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::vector<FakeMode> modes;
};

class FakeUvcSystem final : public V4l2System {
 public:
  void AddNode(FakeNode node);

  // The payload of the next dequeue (in order), then, once those are used up, `repeating` for
  // every further one, one per `period`.
  void QueueFrame(std::vector<uint8_t> payload);
  void SetRepeatingFrame(std::vector<uint8_t> payload);
  // The next dequeues fail with these errno values, in order.
  void InjectDequeueErrors(std::vector<int> errors);
  // While set, poll reports POLLERR at once and dequeueing finds nothing (EAGAIN), as a driver in
  // an error state may.
  void SetPollError(bool on);
  // While set, poll reports POLLIN at once and dequeueing finds nothing (EAGAIN): readiness with
  // nothing behind it, as a faulty driver may report.
  void SetEmptyReadiness(bool on);
  // The next call of this ioctl request fails with `error` (errno), once.
  void FailNextRequest(unsigned long request, int error);
  // The camera is unplugged: poll reports POLLERR | POLLHUP, every request fails with ENODEV.
  void Unplug();

  int OpenDescriptors() const;
  int MappedBuffers() const;
  bool Streaming() const;
  int64_t FramesDequeued() const;
  int64_t FailedDequeues() const;
  // Wait until that many dequeues have succeeded / failed; false on timeout.
  bool WaitForFramesDequeued(int64_t count, std::chrono::milliseconds timeout) const;
  bool WaitForFailedDequeues(int64_t count, std::chrono::milliseconds timeout) const;
  // The last format the driver settled on.
  v4l2_pix_format LastFormat() const;

  int Open(const std::string& path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) override;
  int Munmap(void* address, size_t length) override;
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;

 private:
  bool FrameReadyLocked() const;
  int Fail(int error);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<FakeNode> m_nodes;
  std::map<int, size_t> m_openFds;  // fd -> node index
  int m_nextFd = 100;
  v4l2_pix_format m_format{};
  std::vector<std::vector<uint8_t>> m_buffers;
  int m_mapped = 0;
  std::deque<uint32_t> m_queued;  // buffer indices the backend has queued
  bool m_streaming = false;
  std::deque<std::vector<uint8_t>> m_frames;
  std::optional<std::vector<uint8_t>> m_repeating;
  std::deque<int> m_dequeueErrors;
  std::map<unsigned long, int> m_requestFailures;  // request -> errno of its next call
  bool m_unplugged = false;
  bool m_pollError = false;
  bool m_emptyReadiness = false;
  int64_t m_dequeued = 0;
  int64_t m_failedDequeues = 0;
};

}  // namespace velmora::testing
