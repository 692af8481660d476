// SPDX-License-Identifier: Apache-2.0
#include "video_device/directshow/ds_video.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "platform/thread_name.h"
#include "video_device/directshow/ds_backend.h"

namespace velmora {
namespace {

// A frame time that orders types, the shortest first; unknown ones last.
int64_t FrameTimeOf(const DsMediaType& type) {
  return type.frameTime > 0 ? type.frameTime : INT64_MAX;
}

// The result points into `types`, so it is valid only while that vector is unchanged. With frame
// times 0, 400000 and 333333 the third is chosen, as 0 counts as unknown and sorts last.
const DsMediaType* FastestOf(const std::vector<DsMediaType>& types, int32_t width, int32_t height,
                             const MediaSubtype& subtype) {
  const DsMediaType* chosen = nullptr;
  for (const DsMediaType& type : types) {
    if (type.subtype == subtype && type.width == width && type.height == height &&
        (chosen == nullptr || FrameTimeOf(type) < FrameTimeOf(*chosen))) {
      chosen = &type;
    }
  }
  return chosen;
}

}  // namespace

const DsMediaType* ChooseMediaType(const std::vector<DsMediaType>& types, int32_t width,
                                   int32_t height, const MediaSubtype& subtype) {
  const DsMediaType* chosen = FastestOf(types, width, height, subtype);
  // Only a YUY2 request falls back. The chosen type then carries kDsRgb24, and DecodeDsSample goes
  // by that type rather than by the requested subtype.
  if (chosen == nullptr && subtype == MEDIASUBTYPE_YUY2) {
    chosen = FastestOf(types, width, height, kDsRgb24);
  }
  return chosen;
}

bool DecodeDsSample(FrameDecoder& decoder, const DsMediaType& type, const DsSample& sample,
                    std::vector<uint8_t>& frame) {
  frame.resize(FrameBytes(type.width, type.height));
  if (frame.empty() || sample.data == nullptr || sample.bytes == 0) {
    return false;
  }
  if (type.subtype == MEDIASUBTYPE_MJPG) {
    return decoder.DecodeMjpg(sample.data, sample.bytes, type.width, type.height, frame.data());
  }
  if (type.subtype == MEDIASUBTYPE_YUY2) {
    return FrameDecoder::DecodeYuyv(sample.data, sample.bytes, type.width, type.height,
                                    type.width * 2, frame.data());
  }
  if (type.subtype == kDsRgb24) {
    // The frame layout's rows are those of a DIB: 3 bytes a pixel, padded to 4.
    const size_t stride = frame.size() / static_cast<size_t>(type.height);
    // Keeps the row copies inside the sample; bytes beyond the frame are ignored. At width 639 a
    // row is 1917 bytes padded to 1920.
    if (sample.bytes < frame.size()) {
      return false;  // a short frame
    }
    for (int32_t row = 0; row < type.height; ++row) {
      // A bottom-up sample stores its last row first: at height 480, output row 0 comes from
      // stored row 479.
      const int32_t from = type.bottomUp ? type.height - 1 - row : row;
      std::copy_n(sample.data + static_cast<size_t>(from) * stride, stride,
                  frame.data() + static_cast<size_t>(row) * stride);
    }
    return true;
  }
  return false;
}

DsVideo::DsVideo(DsBackend& backend)
    : HubVideo(backend.Options().warmupFrames, backend.Options().snapshotWait),
      m_backend(backend),
      m_system(backend.System()) {}

DsVideo::~DsVideo() {
  // Stops here, while this class's StopDevice and members still exist: a base destructor would no
  // longer reach the override, and destroying a joinable std::thread terminates the process.
  Stop();
}

int32_t DsVideo::TeardownStep2() {
  Stop();
  return 0;
}

int32_t DsVideo::SelectDevice(std::u16string displayName) {
  // The running stream belongs to the old device. If the lookup then fails, m_location stays empty
  // and StartStream answers kDsNoDevice.
  Stop();
  m_location.clear();
  try {
    m_location = m_backend.LocationOfDisplayName(displayName);
  } catch (const std::exception&) {  // no memory for the names
    m_location.clear();
  }
  return m_location.empty() ? kDsNoDevice : 0;
}

int32_t DsVideo::StopStream() {
  Stop();
  return 0;
}

int32_t DsVideo::StartStream(int32_t width, int32_t height, MediaSubtype subtype) {
  // Joins any earlier stream thread, so m_request can be written without a lock and m_thread can
  // be assigned; assigning over a joinable std::thread would terminate.
  Stop();
  if (m_location.empty()) {
    return kDsNoDevice;
  }
  if (!(subtype == MEDIASUBTYPE_MJPG) && !(subtype == MEDIASUBTYPE_YUY2)) {
    return kDsUnsupportedSubtype;
  }
  // YUY2 stores pixels in pairs, and DecodeYuyv refuses odd widths, so such a stream could never
  // deliver a frame.
  if (FrameBytes(width, height) == 0 || (subtype == MEDIASUBTYPE_YUY2 && width % 2 != 0)) {
    return kDsBadSize;
  }
  {
    // Clears what the previous stream left: an old stop request would end the new thread at once,
    // and an old m_startDone would end the wait below early.
    MutexLock lock(m_mutex);
    m_stopRequested = false;
    m_startDone = false;
    m_startResult = kDsNoThread;
  }
  // Must come before the thread exists, since a thread that fails quickly can call StreamLost
  // before this function goes on.
  Hub().BeginStream();
  try {
    m_request = {m_location, width, height, subtype};
    m_thread = std::thread([this] { StreamMain(); });
  } catch (const std::exception&) {  // no thread (std::system_error) or no memory for it
    Hub().EndStream();
    return kDsNoThread;
  }
  int32_t result = kDsNoThread;
  {
    MutexLock lock(m_mutex);
    m_started.Wait(lock, [this]() VELMORA_REQUIRES(m_mutex) { return m_startDone; });
    result = m_startResult;
  }
  if (result != kDsStarted) {
    Stop();  // the thread has ended on its own; this joins it
  }
  return result;
}

void DsVideo::StopDevice() {
  {
    MutexLock lock(m_mutex);
    m_stopRequested = true;
    if (m_source != nullptr) {
      // Called under the lock so that the stream thread cannot withdraw and destroy the source
      // during the call.
      m_source->Interrupt();
    }
  }
  // Joins with m_mutex released, because the stream thread needs it to finish.
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void DsVideo::ReportStart(int32_t result) {
  {
    MutexLock lock(m_mutex);
    // The first result stands: an exception caught in StreamMain after the report cannot overwrite
    // it.
    if (m_startDone) {
      return;
    }
    m_startDone = true;
    m_startResult = result;
  }
  m_started.NotifyAll();
}

int32_t DsVideo::OpenStream(std::unique_ptr<DsSource>& source, DsMediaType& type) {
  if (m_system.OpenSource(m_request.location, source) != 0 || !source) {
    source.reset();
    return kDsOpenFailed;
  }
  std::vector<DsMediaType> types;
  if (source->MediaTypes(types) != 0) {
    return kDsNoSuchType;
  }
  const DsMediaType* chosen =
      ChooseMediaType(types, m_request.width, m_request.height, m_request.subtype);
  if (chosen == nullptr) {
    return kDsNoSuchType;
  }
  // Copied because `chosen` points into the local `types`.
  type = *chosen;
  return source->Run(type.index) == 0 ? kDsStarted : kDsTypeRefused;
}

void DsVideo::StreamMain() noexcept {
  platform::NameCurrentThread("velmora-ds");
  try {
    const std::unique_ptr<DsThreadScope> scope = m_system.EnterThread();
    if (!scope) {
      ReportStart(kDsNoSystem);
      return;
    }
    {
      // Declared inside the scope: the source is gone before COM stops.
      std::unique_ptr<DsSource> source;
      DsMediaType type;
      const int32_t opened = OpenStream(source, type);
      bool publish = opened == kDsStarted;
      if (publish) {
        MutexLock lock(m_mutex);
        // Checked and published under one lock: either StopDevice finds the source to interrupt,
        // or this thread sees the request and reads nothing.
        publish = !m_stopRequested;
        if (publish) {
          m_source = source.get();
        }
      }
      ReportStart(opened);
      if (publish) {
        try {
          DeliverSamples(*source, type);
        } catch (...) {
          // Nothing leaves the stream thread; the stream simply ends.
        }
        // Withdraws the pointer before `source` is destroyed at the end of the enclosing block,
        // also when delivery threw.
        MutexLock lock(m_mutex);
        m_source = nullptr;
      }
    }
  } catch (...) {
    ReportStart(kDsOpenFailed);
  }
  Hub().StreamLost();
}

void DsVideo::DeliverSamples(DsSource& source, const DsMediaType& type) {
  FrameDecoder decoder;
  std::vector<uint8_t> frame;
  for (;;) {
    {
      // Held only for the check; holding it across ReadSample would keep StopDevice from
      // interrupting a pending read.
      MutexLock lock(m_mutex);
      if (m_stopRequested) {
        return;
      }
    }
    DsSample sample;
    switch (source.ReadSample(sample)) {
      case DsRead::kSample:
        // A sample that fails to decode is dropped and the stream goes on.
        if (DecodeDsSample(decoder, type, sample, frame)) {
          Hub().Deliver(frame, type.width, type.height);
        }
        break;
      case DsRead::kGap:
        break;
      case DsRead::kEnded:
      case DsRead::kInterrupted:
        return;
    }
  }
}

}  // namespace velmora
