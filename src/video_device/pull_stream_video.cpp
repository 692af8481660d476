// SPDX-License-Identifier: Apache-2.0
#include "video_device/pull_stream_video.h"

#include <algorithm>
#include <exception>

#include "platform/thread_name.h"
#include "video_device/pull_backend.h"

namespace velmora {

bool DecodePulledSample(FrameDecoder& decoder, const PullFormat& format, const PullSample& sample,
                        std::vector<uint8_t>& frame) {
  // DeliverSamples passes the same vector each time, so after the first sample the size already
  // fits and nothing is allocated.
  frame.resize(FrameBytes(format.width, format.height));
  if (frame.empty() || sample.data == nullptr || sample.bytes == 0) {
    return false;
  }
  switch (format.layout) {
    case PullLayout::kMjpg:
      return decoder.DecodeMjpg(sample.data, sample.bytes, format.width, format.height,
                                frame.data());
    case PullLayout::kYuy2: {
      // At width 640 a packed row is 1280 bytes: a stride of 1344 is kept, while 0 or -1280
      // becomes 1280.
      const int32_t stride = format.stride >= format.width * 2 ? format.stride : format.width * 2;
      return FrameDecoder::DecodeYuyv(sample.data, sample.bytes, format.width, format.height,
                                      stride, frame.data());
    }
    case PullLayout::kBgr24: {
      // The frame layout's rows are those of a DIB: 3 bytes a pixel, padded to 4.
      const size_t stride = frame.size() / static_cast<size_t>(format.height);
      // Checked before copying, since the loop reads height times stride bytes. A picture 5 pixels
      // wide has 15 bytes a row, padded to 16, so two rows need 32 and a sample of 30 is refused.
      if (sample.bytes < frame.size()) {
        return false;  // a short frame
      }
      for (int32_t row = 0; row < format.height; ++row) {
        // The output is top row first: with 480 bottom-up rows, output row 0 comes from sample row
        // 479 and row 479 from sample row 0.
        const int32_t from = format.bottomUp ? format.height - 1 - row : row;
        std::copy_n(sample.data + static_cast<size_t>(from) * stride, stride,
                    frame.data() + static_cast<size_t>(row) * stride);
      }
      return true;
    }
  }
  return false;
}

PullStreamVideo::PullStreamVideo(PullBackend& backend)
    : HubVideo(backend.Options().warmupFrames, backend.Options().snapshotWait),
      m_backend(backend) {}

PullStreamVideo::~PullStreamVideo() {
  Stop();
}

int32_t PullStreamVideo::TeardownStep2() {
  Stop();
  return 0;
}

int32_t PullStreamVideo::SelectDevice(std::u16string displayName) {
  // The old stream ends even when the new name is not found; m_location then stays empty and
  // StartStream returns kPullNoDevice.
  Stop();
  m_location.clear();
  try {
    m_location = m_backend.LocationOfDisplayName(displayName);
  } catch (const std::exception&) {  // no memory for the names
    m_location.clear();
  }
  return m_location.empty() ? kPullNoDevice : 0;
}

int32_t PullStreamVideo::StopStream() {
  Stop();
  return 0;
}

int32_t PullStreamVideo::StartStream(int32_t width, int32_t height, MediaSubtype subtype) {
  Stop();
  if (m_location.empty()) {
    return kPullNoDevice;
  }
  if (!(subtype == MEDIASUBTYPE_MJPG) && !(subtype == MEDIASUBTYPE_YUY2)) {
    return kPullUnsupportedSubtype;
  }
  if (FrameBytes(width, height) == 0 || (subtype == MEDIASUBTYPE_YUY2 && width % 2 != 0)) {
    return kPullBadSize;
  }
  {
    MutexLock lock(m_mutex);
    m_stopRequested = false;
    m_startDone = false;
    m_startResult = kPullNoThread;
  }
  // Precedes the thread, whose Deliver and StreamLost calls belong to this stream. If no thread
  // starts, nothing else would end it, hence EndStream in the catch.
  Hub().BeginStream();
  try {
    // Written before the thread is created, which makes it visible there without m_mutex; it must
    // not change until that thread is joined.
    m_request = {m_location, width, height, subtype};
    m_thread = std::thread([this] { StreamMain(); });
  } catch (const std::exception&) {  // no thread (std::system_error) or no memory for it
    Hub().EndStream();
    return kPullNoThread;
  }
  int32_t result = kPullNoThread;
  {
    MutexLock lock(m_mutex);
    m_started.Wait(lock, [this]() VELMORA_REQUIRES(m_mutex) { return m_startDone; });
    result = m_startResult;
  }
  if (result != kPullStarted) {
    Stop();  // the thread has ended on its own; this joins it
  }
  return result;
}

void PullStreamVideo::StopDevice() {
  {
    MutexLock lock(m_mutex);
    m_stopRequested = true;
    if (m_source != nullptr) {
      // Called with the lock held because the stream thread takes the same lock to clear m_source
      // before destroying the source, so the pointer is still valid here.
      m_source->Interrupt();
    }
  }
  if (m_thread.joinable()) {
    // Joined without the lock: the stream thread needs m_mutex to see the stop and withdraw its
    // source, and holding it here would deadlock.
    m_thread.join();
  }
}

void PullStreamVideo::ReportStart(int32_t result) {
  {
    MutexLock lock(m_mutex);
    if (m_startDone) {
      return;
    }
    m_startDone = true;
    m_startResult = result;
  }
  m_started.NotifyAll();
}

void PullStreamVideo::StreamMain() noexcept {
  platform::NameCurrentThread(m_backend.ThreadName());
  try {
    const std::unique_ptr<PullThreadScope> scope = m_backend.EnterThread();
    if (!scope) {
      ReportStart(kPullNoSystem);
      return;
    }
    {
      // Declared inside the scope: the source is gone before the system stops on this thread.
      std::unique_ptr<PullSource> source;
      PullFormat format;
      const int32_t opened = m_backend.OpenStream(m_request, source, format);
      bool publish = opened == kPullStarted;
      if (publish) {
        MutexLock lock(m_mutex);
        // When a stop came first, the source is never published or read; it is destroyed at the
        // end of the block, though the open is still reported as it went.
        publish = !m_stopRequested;
        if (publish) {
          m_source = source.get();
        }
      }
      ReportStart(opened);
      if (publish) {
        try {
          DeliverSamples(*source, format);
        } catch (...) {
          // Nothing leaves the stream thread; the stream simply ends.
        }
        // The inner catch lets this run after a failed delivery too, so m_source never outlives
        // the source it points to.
        MutexLock lock(m_mutex);
        m_source = nullptr;
      }
    }
  } catch (...) {
    ReportStart(kPullOpenFailed);
  }
  Hub().StreamLost();
}

void PullStreamVideo::DeliverSamples(PullSource& source, const PullFormat& format) {
  FrameDecoder decoder;
  std::vector<uint8_t> frame;
  for (;;) {
    {
      MutexLock lock(m_mutex);
      if (m_stopRequested) {
        return;
      }
    }
    PullSample sample;
    switch (source.ReadSample(sample)) {
      case PullRead::kSample:
        // A sample that does not decode is dropped and reading goes on; only kEnded, kInterrupted,
        // a stop request or an exception ends the loop.
        if (DecodePulledSample(decoder, format, sample, frame)) {
          Hub().Deliver(frame, format.width, format.height);
        }
        break;
      case PullRead::kGap:
        break;
      case PullRead::kEnded:
      case PullRead::kInterrupted:
        return;
    }
  }
}

}  // namespace velmora
