// SPDX-License-Identifier: Apache-2.0
#include "video_device/v4l2/v4l2_video.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "core/diagnostics.h"
#include "platform/thread_name.h"
#include "video_device/v4l2/v4l2_backend.h"

namespace velmora {
namespace {

// Consecutive failures of poll or dequeue (nothing to dequeue included) after which the device
// counts as lost.
constexpr int kMaxConsecutiveErrors = 50;
// More buffers than any driver grants for a request of a few: a driver fault.
constexpr uint32_t kMaxBuffers = 32;

// StartStream's results, numbered in the order of the steps that can fail. Only kStarted is 0, so
// a caller that tests for 0 treats every other value as a refusal, and the value tells how far the
// start got.
enum StartResult : int32_t {
  kStarted = 0,
  kNoDevice = -1,
  kUnsupportedSubtype = -2,
  kFormatRefused = -3,
  kFormatAdjusted = -4,
  kNoBuffers = -5,
  kMapFailed = -6,
  kStreamOnFailed = -7,
  kNoThread = -8,
};

// "MJPG", "YUYV": the four characters of a pixel format.
std::string FourccText(uint32_t fourcc) {
  std::string text;
  // The lowest byte holds the first character: 0x47504A4D yields 4D, 4A, 50, 47, which is "MJPG".
  for (int shift = 0; shift < 32; shift += 8) {
    const auto c = static_cast<char>((fourcc >> shift) & 0xFF);
    // A driver may report any value here, so bytes outside 0x20 to 0x7E become '?' and cannot
    // garble the diagnostic line.
    text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return text;
}

std::string ModeText(uint32_t fourcc, uint32_t width, uint32_t height) {
  return FourccText(fourcc) + " " + std::to_string(width) + "x" + std::to_string(height);
}

// Takes the error as a value because errno may change before the text is built; callers save it
// right after the failing call.
std::string ErrnoText(int error) {
  return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

}  // namespace

bool DecodeCapturedFrame(FrameDecoder& decoder, const V4l2StreamFormat& format, const uint8_t* data,
                         size_t bytes, std::vector<uint8_t>& frame) {
  // The size depends only on the format, so a buffer reused across one stream is allocated for the
  // first frame and merely overwritten afterwards.
  frame.resize(FrameBytes(format.width, format.height));
  bool decoded = false;
  if (format.fourcc == V4L2_PIX_FMT_MJPEG) {
    decoded = decoder.DecodeMjpg(data, bytes, format.width, format.height, frame.data());
  } else if (format.fourcc == V4L2_PIX_FMT_YUYV) {
    // Rows may be padded, so the decoder needs the row length as well as the width. The MJPEG
    // branch has no use for it.
    decoded = FrameDecoder::DecodeYuyv(data, bytes, format.width, format.height,
                                       format.bytesPerLine, frame.data());
  }
  return decoded;
}

V4l2Video::V4l2Video(V4l2Backend& backend)
    : HubVideo(backend.Options().warmupFrames, backend.Options().snapshotWait),
      m_backend(backend),
      m_system(backend.System()) {}

// Stop must run here and not only in the base class: once this destructor has finished, a virtual
// call no longer reaches this class's StopDevice, and a thread still joinable would terminate the
// process when m_thread is destroyed.
V4l2Video::~V4l2Video() {
  Stop();
  CloseDevice();
}

int32_t V4l2Video::TeardownStep2() {
  Stop();
  CloseDevice();
  return 0;
}

// The old device is closed before the new one is looked up, so after either failure no device is
// selected and StartStream returns kNoDevice.
int32_t V4l2Video::SelectDevice(std::u16string displayName) {
  Stop();
  CloseDevice();
  const std::string path = m_backend.PathOfDisplayName(displayName);
  if (path.empty()) {
    return -1;
  }
  // O_NONBLOCK makes a dequeue with no frame ready return EAGAIN instead of blocking, which would
  // keep the delivery thread from seeing m_stopRequested.
  m_fd = m_system.Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) {
    const int error = errno;
    Diagnose("camera " + path + ": open failed: " + ErrnoText(error));
    return -2;
  }
  m_path = path;
  return 0;
}

// The node stays open, so StartStream can follow without another SelectDevice; TeardownStep2
// closes it as well.
int32_t V4l2Video::StopStream() {
  Stop();
  return 0;
}

int32_t V4l2Video::StartStream(int32_t width, int32_t height, MediaSubtype subtype) {
  Stop();
  if (m_fd < 0) {
    return kNoDevice;
  }
  uint32_t fourcc = 0;
  if (subtype == MEDIASUBTYPE_MJPG) {
    fourcc = V4L2_PIX_FMT_MJPEG;
  } else if (subtype == MEDIASUBTYPE_YUY2) {
    fourcc = V4L2_PIX_FMT_YUYV;
  } else {
    return StartFailed(kUnsupportedSubtype, "no V4L2 format for the requested media subtype");
  }
  const std::string wanted =
      ModeText(fourcc, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // A size with no frame bytes is refused before the driver is asked, since DecodeCapturedFrame
  // sizes its output by the same function.
  if (FrameBytes(width, height) == 0) {
    return StartFailed(kFormatRefused, "refuses " + wanted + ": not a frame size");
  }

  // Exactly this format and size, or nothing: drivers quietly substitute what they have.
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<uint32_t>(width);
  format.fmt.pix.height = static_cast<uint32_t>(height);
  format.fmt.pix.pixelformat = fourcc;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (IoctlRetrying(m_system, m_fd, VIDIOC_S_FMT, &format) != 0) {
    return CallFailed(kFormatRefused, "VIDIOC_S_FMT", errno);
  }
  if (format.fmt.pix.pixelformat != fourcc ||
      format.fmt.pix.width != static_cast<uint32_t>(width) ||
      format.fmt.pix.height != static_cast<uint32_t>(height)) {
    return StartFailed(kFormatAdjusted, "refuses " + wanted + " (the driver offers " +
                                            ModeText(format.fmt.pix.pixelformat,
                                                     format.fmt.pix.width, format.fmt.pix.height) +
                                            " in its place)");
  }
  m_format.fourcc = fourcc;
  m_format.width = width;
  m_format.height = height;
  m_format.bytesPerLine = static_cast<int32_t>(format.fmt.pix.bytesperline);
  // YUYV takes two bytes per pixel, so a 640 pixel row needs at least 1280 bytes. A driver that
  // reports 0 or less than that gets the unpadded length.
  if (m_format.bytesPerLine < width * 2) {
    m_format.bytesPerLine = width * 2;
  }

  v4l2_requestbuffers request{};
  request.count = m_backend.Options().bufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (IoctlRetrying(m_system, m_fd, VIDIOC_REQBUFS, &request) != 0) {
    return CallFailed(kNoBuffers, "VIDIOC_REQBUFS", errno);
  }
  // From here on the driver holds buffers: FreeBuffers gives them back on every failure path.
  m_buffers.resize(std::min(request.count, kMaxBuffers));
  // With a single buffer the driver would have none to fill while that one is being decoded. The
  // resize above comes first because FreeBuffers does nothing when m_buffers is empty.
  if (request.count < 2 || request.count > kMaxBuffers) {
    FreeBuffers();
    return StartFailed(kNoBuffers,
                       "VIDIOC_REQBUFS granted " + std::to_string(request.count) + " buffers");
  }
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (IoctlRetrying(m_system, m_fd, VIDIOC_QUERYBUF, &buffer) != 0) {
      return CallFailed(kMapFailed, "VIDIOC_QUERYBUF", errno);
    }
    void* address = m_system.Mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd,
                                  static_cast<off_t>(buffer.m.offset));
    if (address == MAP_FAILED) {
      return CallFailed(kMapFailed, "mmap", errno);
    }
    // Recorded before the buffer is queued, so that FreeBuffers unmaps it if VIDIOC_QBUF fails.
    // Entries not reached yet keep a null address and are skipped there.
    m_buffers[i] = {address, buffer.length};
    if (IoctlRetrying(m_system, m_fd, VIDIOC_QBUF, &buffer) != 0) {
      return CallFailed(kMapFailed, "VIDIOC_QBUF", errno);
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (IoctlRetrying(m_system, m_fd, VIDIOC_STREAMON, &type) != 0) {
    return CallFailed(kStreamOnFailed, "VIDIOC_STREAMON", errno);
  }
  // Set before the thread is created, so that the Stop in the catch block below also switches the
  // stream off.
  m_streamOn = true;
  Hub().BeginStream();
  // The Stop at the top left this flag true; unless it is cleared before the thread starts,
  // DeliverFrames would return at once.
  m_stopRequested.store(false);
  try {
    m_thread = std::thread([this] { DeliveryLoop(); });
  } catch (const std::exception&) {  // no thread (std::system_error) or no memory for it
    Stop();
    return StartFailed(kNoThread, "no delivery thread could be started");
  }
  return kStarted;
}

// The join comes first because the delivery thread uses m_fd and reads the mapped memory;
// unmapping under a running decode would crash it. A second call finds no thread, no stream and no
// buffers, and so changes nothing.
void V4l2Video::StopDevice() {
  m_stopRequested.store(true);
  if (m_thread.joinable()) {
    m_thread.join();
  }
  if (m_streamOn) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    IoctlRetrying(m_system, m_fd, VIDIOC_STREAMOFF, &type);  // fails harmlessly once unplugged
    m_streamOn = false;
  }
  FreeBuffers();
}

void V4l2Video::FreeBuffers() {
  // An empty list means the driver holds nothing for this object, and m_fd may already be -1.
  if (m_buffers.empty()) {
    return;
  }
  for (const MappedBuffer& buffer : m_buffers) {
    if (buffer.address != nullptr) {
      m_system.Munmap(buffer.address, buffer.length);
    }
  }
  m_buffers.clear();
  // A request for 0 buffers frees them. It follows the unmapping because a driver may refuse while
  // buffers are still mapped.
  v4l2_requestbuffers request{};
  request.count = 0;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  IoctlRetrying(m_system, m_fd, VIDIOC_REQBUFS, &request);
}

int32_t V4l2Video::StartFailed(int32_t result, const std::string& what) {
  Diagnose("camera " + m_path + ": " + what);
  return result;
}

// `error` is passed by value, so the calls FreeBuffers makes cannot replace the errno being
// reported.
int32_t V4l2Video::CallFailed(int32_t result, const char* call, int error) {
  FreeBuffers();
  return StartFailed(result, std::string(call) + " failed: " + ErrnoText(error));
}

void V4l2Video::CloseDevice() {
  m_path.clear();
  if (m_fd >= 0) {
    m_system.Close(m_fd);
    m_fd = -1;
  }
}

void V4l2Video::DeliveryLoop() noexcept {
  platform::NameCurrentThread("velmora-v4l2");
  try {
    DeliverFrames();
  } catch (...) {
    // Nothing leaves the delivery thread; the stream simply ends.
  }
  // Reached on every way out of DeliverFrames: a requested stop, a lost device or an exception.
  Hub().StreamLost();
}

void V4l2Video::DeliverFrames() {
  FrameDecoder decoder;
  std::vector<uint8_t> frame;
  int consecutiveErrors = 0;
  while (!m_stopRequested.load()) {
    pollfd ready{m_fd, POLLIN, 0};
    const int polled = m_system.Poll(&ready, 1, m_backend.Options().pollTimeoutMs);
    // A timeout is no error and leaves the count alone; it only brings the loop back to the
    // m_stopRequested test, so the timeout bounds how long a stop waits.
    if (polled == 0) {
      continue;
    }
    if (polled < 0) {
      const int error = errno;
      // An interrupted poll does not count. Failures 1 to 50 are retried and the 51st ends the
      // stream; the count is shared with the dequeue failures below.
      if (error != EINTR && ++consecutiveErrors > kMaxConsecutiveErrors) {
        Diagnose("camera " + m_path +
                 ": the stream has ended, poll keeps failing: " + ErrnoText(error));
        return;
      }
      continue;
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (m_system.Ioctl(m_fd, VIDIOC_DQBUF, &buffer) != 0) {
      const int error = errno;
      // Nothing to dequeue (EAGAIN) counts as a failure whatever poll reported, readiness or an
      // error state: a driver that keeps reporting either with nothing behind it cannot keep this
      // thread spinning. A dequeued frame resets the count.
      if (error == EINTR) {
        continue;
      }
      // ENODEV: the camera was unplugged. Delivery ends; StopStream cleans up later.
      if (error == ENODEV) {
        Diagnose("camera " + m_path + " was unplugged: the stream has ended");
        return;
      }
      if (++consecutiveErrors > kMaxConsecutiveErrors) {
        Diagnose("camera " + m_path + ": the stream has ended, " +
                 std::to_string(kMaxConsecutiveErrors) +
                 " dequeues in a row found no frame: " + ErrnoText(error));
        return;
      }
      continue;
    }
    consecutiveErrors = 0;
    // The index comes from the driver and is checked before it is used as a subscript.
    if (buffer.index >= m_buffers.size()) {
      continue;
    }
    const MappedBuffer& mapped = m_buffers[buffer.index];
    // bytesused is also the driver's figure: a value beyond the mapping would make the decoder
    // read past its end. A buffer flagged as faulty or empty is not decoded but is still requeued.
    const bool usable = (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0 && buffer.bytesused > 0 &&
                        buffer.bytesused <= mapped.length;
    // Decode, give the buffer back, then deliver: the driver never runs dry while receivers work.
    const bool decoded = usable && DecodeCapturedFrame(decoder, m_format,
                                                       static_cast<const uint8_t*>(mapped.address),
                                                       buffer.bytesused, frame);
    const bool requeued = IoctlRetrying(m_system, m_fd, VIDIOC_QBUF, &buffer) == 0;
    // Saved at once because Deliver may change errno; it means something only when the requeue
    // failed.
    const int requeueError = errno;
    if (decoded) {
      Hub().Deliver(frame, m_format.width, m_format.height);
    }
    // Tested after Deliver, so the last frame decoded before an unplug still reaches the
    // receivers.
    if (!requeued && requeueError == ENODEV) {
      Diagnose("camera " + m_path + " was unplugged: the stream has ended");
      return;
    }
  }
}

}  // namespace velmora
