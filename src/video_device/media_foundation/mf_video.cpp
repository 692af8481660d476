// SPDX-License-Identifier: Apache-2.0
#include "video_device/media_foundation/mf_video.h"

#include <exception>

#include "platform/thread_name.h"
#include "video_device/media_foundation/mf_backend.h"

namespace velmora {
namespace {

// Frames per second of a type as a number that orders types; 0 when unknown.
double FrameRateOf(const MfMediaType& type) {
  // The cast makes this a floating division: 30000/1001 gives about 29.97 and ranks above 29/1,
  // where integer division would call them equal.
  return type.frameRateDenominator == 0
             ? 0.0
             : static_cast<double>(type.frameRateNumerator) / type.frameRateDenominator;
}

}  // namespace

const MfMediaType* ChooseNativeType(const std::vector<MfMediaType>& types, int32_t width,
                                    int32_t height, const MediaSubtype& subtype) {
  const MfMediaType* chosen = nullptr;
  for (const MfMediaType& type : types) {
    // The strict comparison keeps the earlier of equal rates: with 30, 60 and 60 frames per second
    // in that order, the second type is chosen.
    if (type.subtype == subtype && type.width == width && type.height == height &&
        (chosen == nullptr || FrameRateOf(type) > FrameRateOf(*chosen))) {
      chosen = &type;
    }
  }
  return chosen;
}

bool DecodeMfSample(FrameDecoder& decoder, const MfMediaType& type, const MfSample& sample,
                    std::vector<uint8_t>& frame) {
  frame.resize(FrameBytes(type.width, type.height));
  if (frame.empty() || sample.data == nullptr || sample.bytes == 0) {
    return false;
  }
  if (type.subtype == MEDIASUBTYPE_MJPG) {
    return decoder.DecodeMjpg(sample.data, sample.bytes, type.width, type.height, frame.data());
  }
  if (type.subtype == MEDIASUBTYPE_YUY2) {
    // A stride the device does not give, or gives as bottom-up (never for YUY2), means packed
    // rows.
    const int32_t stride = type.stride >= type.width * 2 ? type.stride : type.width * 2;
    return FrameDecoder::DecodeYuyv(sample.data, sample.bytes, type.width, type.height, stride,
                                    frame.data());
  }
  return false;
}

MfVideo::MfVideo(MfBackend& backend)
    : HubVideo(backend.Options().warmupFrames, backend.Options().snapshotWait),
      m_backend(backend),
      m_system(backend.System()) {}

MfVideo::~MfVideo() {
  // Must run here, while the members the stream thread uses still exist and StopDevice still
  // resolves to this class.
  Stop();
}

int32_t MfVideo::TeardownStep2() {
  Stop();
  return 0;
}

int32_t MfVideo::SelectDevice(std::u16string displayName) {
  Stop();
  m_link.clear();
  try {
    m_link = m_backend.LinkOfDisplayName(displayName);
  } catch (const std::exception&) {  // no memory for the names
    m_link.clear();
  }
  return m_link.empty() ? kMfNoDevice : 0;
}

int32_t MfVideo::StopStream() {
  Stop();
  return 0;
}

int32_t MfVideo::StartStream(int32_t width, int32_t height, MediaSubtype subtype) {
  // Comes before the checks, so a refused start also ends the running stream. The old thread must
  // be joined before m_request changes, since it reads that without a lock, and before m_thread is
  // assigned, since assigning to a joinable std::thread terminates the process.
  Stop();
  if (m_link.empty()) {
    return kMfNoDevice;
  }
  if (!(subtype == MEDIASUBTYPE_MJPG) && !(subtype == MEDIASUBTYPE_YUY2)) {
    return kMfUnsupportedSubtype;
  }
  // YUY2 stores pixels in pairs of four bytes with shared colour, so a width of 641 would cut a
  // pair in half.
  if (FrameBytes(width, height) == 0 || (subtype == MEDIASUBTYPE_YUY2 && width % 2 != 0)) {
    return kMfBadSize;
  }
  {
    MutexLock lock(m_mutex);
    // StopDevice leaves this flag set, which would end the new thread before its first read; a
    // leftover m_startDone would let the wait below return an old result.
    m_stopRequested = false;
    m_startDone = false;
    m_startResult = kMfNoThread;
  }
  Hub().BeginStream();
  try {
    m_request = {m_link, width, height, subtype};
    m_thread = std::thread([this] { StreamMain(); });
  } catch (const std::exception&) {  // no thread (std::system_error) or no memory for it
    Hub().EndStream();
    return kMfNoThread;
  }
  int32_t result = kMfNoThread;
  {
    MutexLock lock(m_mutex);
    // The predicate also covers a report made before this wait begins. Each way out of StreamMain
    // has to call ReportStart, or the dialog's thread would hang here.
    m_started.Wait(lock, [this]() VELMORA_REQUIRES(m_mutex) { return m_startDone; });
    result = m_startResult;
  }
  if (result != kMfStarted) {
    Stop();  // the thread has ended on its own; this joins it
  }
  return result;
}

void MfVideo::StopDevice() {
  {
    MutexLock lock(m_mutex);
    m_stopRequested = true;
    if (m_source != nullptr) {
      m_source->Interrupt();
    }
  }
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void MfVideo::ReportStart(int32_t result) {
  {
    MutexLock lock(m_mutex);
    // The first report wins, so the outer catch in StreamMain cannot replace a result that
    // StartStream may already have returned.
    if (m_startDone) {
      return;
    }
    m_startDone = true;
    m_startResult = result;
  }
  m_started.NotifyAll();
}

int32_t MfVideo::OpenStream(std::unique_ptr<MfSource>& source, MfMediaType& type) {
  if (m_system.OpenSource(m_request.link, source) != 0 || !source) {
    source.reset();
    return kMfOpenFailed;
  }
  std::vector<MfMediaType> types;
  if (source->NativeTypes(types) != 0) {
    return kMfNoSuchType;
  }
  const MfMediaType* chosen =
      ChooseNativeType(types, m_request.width, m_request.height, m_request.subtype);
  if (chosen == nullptr) {
    return kMfNoSuchType;
  }
  // Copied because `chosen` points into `types`, which is gone when this method returns.
  type = *chosen;
  return source->SetType(type.index) == 0 ? kMfStarted : kMfTypeRefused;
}

void MfVideo::StreamMain() noexcept {
  platform::NameCurrentThread("velmora-mf");
  try {
    const std::unique_ptr<MfThreadScope> scope = m_system.EnterThread();
    if (!scope) {
      ReportStart(kMfNoSystem);
      return;
    }
    {
      // Declared inside the scope: the source is gone before Media Foundation and COM stop.
      std::unique_ptr<MfSource> source;
      MfMediaType type;
      const int32_t opened = OpenStream(source, type);
      bool publish = opened == kMfStarted;
      if (publish) {
        MutexLock lock(m_mutex);
        // Flag and pointer are handled under one lock: a stop either finds m_source to interrupt
        // or has already set the flag seen here.
        publish = !m_stopRequested;
        if (publish) {
          m_source = source.get();
        }
      }
      // Reported only after publishing, so once StartStream returns, a stop can interrupt the
      // first read.
      ReportStart(opened);
      if (publish) {
        try {
          DeliverSamples(*source, type);
        } catch (...) {
          // Nothing leaves the stream thread; the stream simply ends.
        }
        // Withdrawn before the end of the enclosing block destroys the source, also after an
        // exception, so StopDevice cannot reach a dead object.
        MutexLock lock(m_mutex);
        m_source = nullptr;
      }
    }
  } catch (...) {
    ReportStart(kMfOpenFailed);
  }
  Hub().StreamLost();
}

void MfVideo::DeliverSamples(MfSource& source, const MfMediaType& type) {
  FrameDecoder decoder;
  std::vector<uint8_t> frame;
  for (;;) {
    {
      // The lock ends before the blocking read; held across it, it would keep StopDevice from
      // interrupting that read.
      MutexLock lock(m_mutex);
      if (m_stopRequested) {
        return;
      }
    }
    MfSample sample;
    switch (source.ReadSample(sample)) {
      case MfRead::kSample:
        if (DecodeMfSample(decoder, type, sample, frame)) {
          Hub().Deliver(frame, type.width, type.height);
        }
        break;
      case MfRead::kGap:
        break;
      case MfRead::kEnded:
      case MfRead::kInterrupted:
        return;
    }
  }
}

}  // namespace velmora
