// SPDX-License-Identifier: Apache-2.0
#include "fake_uvc_device.h"

#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace velmora::testing {
namespace {

// Emulates in memory the V4L2 calls of a capture backend, with frames and faults scripted by the
// test. The usual path is VIDIOC_S_FMT, which fixes the buffer size, then VIDIOC_REQBUFS,
// VIDIOC_QUERYBUF, Mmap, VIDIOC_QBUF and VIDIOC_STREAMON; after that Poll and VIDIOC_DQBUF
// alternate, and each dequeued buffer must be queued again to be filled again. Format, buffers and
// stream state belong to the whole system, not to a node or descriptor, so all open descriptors
// share them.
constexpr uint32_t kOffsetStep = 1u << 20;  // mmap offset of buffer i: i × kOffsetStep
// Limits the repeating frame to at most about 500 per second.
constexpr auto kRepeatPeriod = std::chrono::milliseconds(2);

}  // namespace

void FakeUvcSystem::AddNode(FakeNode node) {
  std::lock_guard lock(m_mutex);
  m_nodes.push_back(std::move(node));
}

void FakeUvcSystem::QueueFrame(std::vector<uint8_t> payload) {
  {
    std::lock_guard lock(m_mutex);
    m_frames.push_back(std::move(payload));
  }
  m_changed.notify_all();
}

void FakeUvcSystem::SetRepeatingFrame(std::vector<uint8_t> payload) {
  {
    std::lock_guard lock(m_mutex);
    m_repeating = std::move(payload);
  }
  m_changed.notify_all();
}

void FakeUvcSystem::InjectDequeueErrors(std::vector<int> errors) {
  {
    std::lock_guard lock(m_mutex);
    // Appends, so errors from an earlier call that are still pending come first.
    m_dequeueErrors.insert(m_dequeueErrors.end(), errors.begin(), errors.end());
  }
  m_changed.notify_all();
}

void FakeUvcSystem::SetPollError(bool on) {
  {
    std::lock_guard lock(m_mutex);
    m_pollError = on;
  }
  m_changed.notify_all();
}

void FakeUvcSystem::SetEmptyReadiness(bool on) {
  {
    std::lock_guard lock(m_mutex);
    m_emptyReadiness = on;
  }
  m_changed.notify_all();
}

void FakeUvcSystem::Unplug() {
  {
    std::lock_guard lock(m_mutex);
    m_unplugged = true;
  }
  m_changed.notify_all();
}

int FakeUvcSystem::OpenDescriptors() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_openFds.size());
}

int FakeUvcSystem::MappedBuffers() const {
  std::lock_guard lock(m_mutex);
  return m_mapped;
}

bool FakeUvcSystem::Streaming() const {
  std::lock_guard lock(m_mutex);
  return m_streaming;
}

int64_t FakeUvcSystem::FramesDequeued() const {
  std::lock_guard lock(m_mutex);
  return m_dequeued;
}

int64_t FakeUvcSystem::FailedDequeues() const {
  std::lock_guard lock(m_mutex);
  return m_failedDequeues;
}

bool FakeUvcSystem::WaitForFramesDequeued(int64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // The count is a running total: after 5 dequeues, waiting for 3 more means passing 8.
  return m_changed.wait_for(lock, timeout, [&] { return m_dequeued >= count; });
}

bool FakeUvcSystem::WaitForFailedDequeues(int64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_failedDequeues >= count; });
}

v4l2_pix_format FakeUvcSystem::LastFormat() const {
  std::lock_guard lock(m_mutex);
  return m_format;
}

void FakeUvcSystem::FailNextRequest(unsigned long request, int error) {
  std::lock_guard lock(m_mutex);
  // Holds one failure per request; a second call before the first is used replaces its errno.
  m_requestFailures[request] = error;
}

// Follows the system-call convention of -1 plus errno, which is per thread, so callers on
// different threads don't overwrite each other's error.
int FakeUvcSystem::Fail(int error) {
  errno = error;
  return -1;
}

int FakeUvcSystem::Open(const std::string& path, int /*flags*/) {
  std::lock_guard lock(m_mutex);
  for (size_t i = 0; i < m_nodes.size(); ++i) {
    if (m_nodes[i].path == path) {
      if (m_unplugged) {
        return Fail(ENODEV);
      }
      // Numbers are not reused, so a descriptor kept after Close fails with EBADF instead of
      // reaching a later one. The stored node index stays valid because nodes are only appended.
      const int fd = m_nextFd++;
      m_openFds[fd] = i;
      return fd;
    }
  }
  return Fail(ENOENT);
}

int FakeUvcSystem::Close(int fd) {
  std::lock_guard lock(m_mutex);
  // Drops only the descriptor; the stream state, buffers and mapping count stay, so a test can
  // still see what was not undone.
  return m_openFds.erase(fd) == 1 ? 0 : Fail(EBADF);
}

bool FakeUvcSystem::FrameReadyLocked() const {
  // An injected error counts as readiness even without a stream, so that a polling backend goes on
  // to the dequeue that reports it. A frame also needs a queued buffer to land in.
  return !m_dequeueErrors.empty() ||
         (m_streaming && !m_queued.empty() && (!m_frames.empty() || m_repeating));
}

int FakeUvcSystem::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  if (count != 1) {
    return Fail(EINVAL);
  }
  std::unique_lock lock(m_mutex);
  fds[0].revents = 0;
  const bool ready = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return m_unplugged || m_pollError || m_emptyReadiness || FrameReadyLocked();
  });
  if (!ready) {
    return 0;
  }
  // Takes precedence over an unplug: with both set, POLLHUP is not reported.
  if (m_pollError) {
    fds[0].revents = POLLERR;
    return 1;
  }
  if (m_unplugged) {
    fds[0].revents = POLLERR | POLLHUP;
    return 1;
  }
  if (m_emptyReadiness) {
    fds[0].revents = POLLIN;
    return 1;
  }
  if (m_frames.empty() && m_dequeueErrors.empty()) {
    // Only the repeating frame: pace it like a camera would.
    lock.unlock();
    std::this_thread::sleep_for(kRepeatPeriod);
    lock.lock();
  }
  fds[0].revents = POLLIN;
  return 1;
}

int FakeUvcSystem::Ioctl(int fd, unsigned long request, void* argument) {
  std::lock_guard lock(m_mutex);
  const auto open = m_openFds.find(fd);
  if (open == m_openFds.end()) {
    return Fail(EBADF);
  }
  const FakeNode& node = m_nodes[open->second];
  // VIDIOC_QUERYCAP is still answered after an unplug. Failed dequeues are counted here too, so
  // WaitForFailedDequeues also works for an unplugged camera.
  if (m_unplugged && request != VIDIOC_QUERYCAP) {
    if (request == VIDIOC_DQBUF) {
      ++m_failedDequeues;
      m_changed.notify_all();
    }
    return Fail(ENODEV);
  }
  // A failure set for VIDIOC_DQBUF this way is not added to m_failedDequeues, unlike those from
  // InjectDequeueErrors.
  if (const auto failure = m_requestFailures.find(request); failure != m_requestFailures.end()) {
    // Copied first, because erasing invalidates the iterator.
    const int error = failure->second;
    m_requestFailures.erase(failure);
    return Fail(error);
  }
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* caps = static_cast<v4l2_capability*>(argument);
      std::memset(caps, 0, sizeof(*caps));
      std::strncpy(reinterpret_cast<char*>(caps->driver), "uvcvideo", sizeof(caps->driver) - 1);
      std::memcpy(caps->card, node.card.data(), std::min(node.card.size(), sizeof(caps->card)));
      caps->device_caps = node.deviceCaps;
      caps->capabilities = node.deviceCaps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* format = static_cast<v4l2_format*>(argument);
      if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || node.modes.empty() || m_streaming) {
        return Fail(m_streaming ? EBUSY : EINVAL);
      }
      // As drivers do: the exact mode if there is one, else the first mode of that pixel format,
      // else the first mode of all.
      const FakeMode* chosen = nullptr;
      for (const FakeMode& mode : node.modes) {
        if (mode.fourcc == format->fmt.pix.pixelformat && mode.width == format->fmt.pix.width &&
            mode.height == format->fmt.pix.height) {
          chosen = &mode;
        }
      }
      // With MJPEG and YUYV modes at 640x480, a request for YUYV at 1280x720 settles on YUYV at
      // 640x480. The caller must read the result back from its own struct.
      for (const FakeMode& mode : node.modes) {
        if (chosen == nullptr && mode.fourcc == format->fmt.pix.pixelformat) {
          chosen = &mode;
        }
      }
      if (chosen == nullptr) {
        chosen = &node.modes.front();
      }
      v4l2_pix_format& pix = format->fmt.pix;
      pix.pixelformat = chosen->fourcc;
      pix.width = chosen->width;
      pix.height = chosen->height;
      pix.field = V4L2_FIELD_NONE;
      pix.bytesperline = chosen->fourcc == V4L2_PIX_FMT_YUYV ? chosen->width * 2 : 0;
      // At 640x480 this is 614'400 + 1'024 = 615'424 bytes, which VIDIOC_REQBUFS then uses as the
      // size of each buffer.
      pix.sizeimage = chosen->width * chosen->height * 2 + 1024;
      m_format = pix;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* request_ = static_cast<v4l2_requestbuffers*>(argument);
      // New buffers replace the memory that Mmap handed out, so the backend must unmap the old
      // ones before asking for more.
      if (m_streaming || (request_->count > 0 && m_mapped > 0)) {
        return Fail(EBUSY);
      }
      // Grants at most four: a request for 8 comes back with count 4. Without an earlier
      // VIDIOC_S_FMT the size is 0 and the buffers are empty.
      m_buffers.assign(std::min<uint32_t>(request_->count, 4),
                       std::vector<uint8_t>(m_format.sizeimage));
      request_->count = static_cast<uint32_t>(m_buffers.size());
      m_queued.clear();
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      if (buffer->index >= m_buffers.size()) {
        return Fail(EINVAL);
      }
      buffer->length = static_cast<uint32_t>(m_buffers[buffer->index].size());
      // Buffer 2 gets 2'097'152, which Mmap divides back to 2. The offset is only a token, so a
      // buffer may be longer than the step.
      buffer->m.offset = buffer->index * kOffsetStep;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      if (buffer->index >= m_buffers.size()) {
        return Fail(EINVAL);
      }
      m_queued.push_back(buffer->index);
      // A Poll may be waiting with frames at hand but no buffer to fill.
      m_changed.notify_all();
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      // Injected errors come before the stream check and consume neither a frame nor a queued
      // buffer, so the next good dequeue loses nothing.
      if (!m_dequeueErrors.empty()) {
        const int error = m_dequeueErrors.front();
        m_dequeueErrors.pop_front();
        ++m_failedDequeues;
        m_changed.notify_all();
        return Fail(error);
      }
      if (!m_streaming) {
        return Fail(EINVAL);
      }
      // Frames held back by either switch stay queued and are delivered once it is off.
      if (m_pollError || m_emptyReadiness || m_queued.empty() ||
          (m_frames.empty() && !m_repeating)) {
        ++m_failedDequeues;
        m_changed.notify_all();
        return Fail(EAGAIN);
      }
      std::vector<uint8_t> payload;
      if (!m_frames.empty()) {
        payload = std::move(m_frames.front());
        m_frames.pop_front();
      } else {
        payload = *m_repeating;
      }
      const uint32_t index = m_queued.front();
      m_queued.pop_front();
      std::vector<uint8_t>& target = m_buffers[index];
      // A payload longer than the buffer is cut: 700'000 bytes into 615'424 gives a bytesused of
      // 615'424.
      const size_t bytes = std::min(payload.size(), target.size());
      // Writes to the same memory that Mmap returned, which is how the backend sees the frame.
      std::memcpy(target.data(), payload.data(), bytes);
      buffer->index = index;
      buffer->bytesused = static_cast<uint32_t>(bytes);
      buffer->length = static_cast<uint32_t>(target.size());
      buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
      ++m_dequeued;
      m_changed.notify_all();
      return 0;
    }
    case VIDIOC_STREAMON:
      if (m_buffers.empty()) {
        return Fail(EINVAL);
      }
      m_streaming = true;
      m_changed.notify_all();
      return 0;
    case VIDIOC_STREAMOFF:
      m_streaming = false;
      // The backend must queue its buffers again before the next stream; frames not yet dequeued
      // remain for it.
      m_queued.clear();
      return 0;
    default:
      return Fail(ENOTTY);
  }
}

void* FakeUvcSystem::Mmap(size_t length, int /*protection*/, int /*flags*/, int fd, off_t offset) {
  std::lock_guard lock(m_mutex);
  const size_t index = static_cast<size_t>(offset) / kOffsetStep;
  // A mapping may be shorter than its buffer but not longer.
  if (m_openFds.count(fd) == 0 || index >= m_buffers.size() || length > m_buffers[index].size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  ++m_mapped;
  // The pointer refers to m_buffers itself, so it holds only until the next successful
  // VIDIOC_REQBUFS.
  return m_buffers[index].data();
}

int FakeUvcSystem::Munmap(void* /*address*/, size_t /*length*/) {
  std::lock_guard lock(m_mutex);
  // Only the count changes, whatever the address; the memory still belongs to m_buffers.
  --m_mapped;
  return 0;
}

}  // namespace velmora::testing
