// SPDX-License-Identifier: Apache-2.0
// The video object of the backends that pull samples from the system (Media Foundation,
// DirectShow): one selected device, and the stream thread that enters the system, has the backend
// open the device in the requested type, reads samples, decodes them and delivers frames. The
// backend (pull_backend.h) supplies its own steps: the device's location, the system's start on
// the stream thread, and the open with its choice of type.
//
// Threads:
//  - Every IVideoOperate operation comes from the dialog's thread (one at a time) and owns
//    m_location, m_request and m_thread.
//  - The stream thread enters the system for itself, and opens, reads and destroys the source; the
//    dialog's thread never calls the system for a stream.
//  - Guards: m_mutex guards m_stopRequested, m_source (the stream thread's open source, published
//    so that a stop can interrupt a pending read) and the start handshake (m_startDone,
//    m_startResult), with m_started signalled when the handshake completes. Frames, receivers,
//    the listener and snapshots go through the hub of HubVideo (hub_video.h).
//
// Stop order (HubVideo::Stop: StopStream, StartStream and SelectDevice before they start anew,
// both teardown steps, and the destructor, which Release runs):
//  1. stop: set m_stopRequested and interrupt the published source, under m_mutex, so a pending
//     read returns at once and no further read begins;
//  2. join the stream thread, which on its way out withdraws and destroys the source (the
//     backend's system then hands nothing over), then leaves the system on its own thread;
//  3. (HubVideo) tell the hub the stream has ended, so a snapshot stops waiting;
//  4. disconnect (HubVideo's destructor): drop the listener and the receivers, after any delivery
//     in flight.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_annotations.h"
#include "video_device/frame_decoder.h"
#include "video_device/hub_video.h"
#include "video_device/pull_source.h"
#include "video_device/video_device.h"

namespace velmora {

class PullBackend;

// Start results; 0 when streaming.
enum PullStartResult : int32_t {
  kPullStarted = 0,
  kPullNoDevice = -1,
  kPullUnsupportedSubtype = -2,
  kPullBadSize = -3,
  kPullNoSystem = -4,     // the system's libraries did not start on the stream thread
  kPullOpenFailed = -5,   // the device could not be activated (gone, or in use)
  kPullNoSuchType = -6,   // no type of the device fits (the backend's choice)
  kPullTypeRefused = -7,  // the device would not stream in the chosen type
  kPullNoThread = -8,
};

// What a start asks the backend to open.
struct PullRequest {
  std::u16string location;  // where the backend opens the device (its device list's entry)
  int32_t width = 0;
  int32_t height = 0;
  MediaSubtype subtype;
};

// How the samples of an opened stream are laid out.
enum class PullLayout {
  kMjpg,   // one JPEG picture a sample
  kYuy2,   // packed YUV 4:2:2
  kBgr24,  // 24-bit blue-green-red, rows padded to 4 bytes (a DIB's rows)
};

struct PullFormat {
  PullLayout layout = PullLayout::kMjpg;
  int32_t width = 0;
  int32_t height = 0;
  // kYuy2: bytes per row; less than a packed row (0: the device does not say, or a bottom-up
  // stride) means packed rows.
  int32_t stride = 0;
  // kBgr24: the bottom row comes first.
  bool bottomUp = false;
};

// The stream thread's decoding of one sample of `format` into `frame` (sized here) in the frame
// layout. False when the sample does not decode cleanly; such a sample is never delivered.
bool DecodePulledSample(FrameDecoder& decoder, const PullFormat& format, const PullSample& sample,
                        std::vector<uint8_t>& frame);

class PullStreamVideo final : public HubVideo {
 public:
  explicit PullStreamVideo(PullBackend& backend);

  int32_t TeardownStep2() override;
  int32_t SelectDevice(std::u16string displayName) override;
  int32_t StopStream() override;
  // Blocks until the stream thread has opened the device and set the type, or failed to.
  int32_t StartStream(int32_t width, int32_t height, MediaSubtype subtype) override;

 private:
  ~PullStreamVideo() override;
  // Steps 1 and 2 of the stop order; harmless when nothing streams.
  void StopDevice() override;
  void StreamMain() noexcept;
  void ReportStart(int32_t result);
  void DeliverSamples(PullSource& source, const PullFormat& format);

  PullBackend& m_backend;
  std::u16string m_location;
  PullRequest m_request;
  std::thread m_thread;

  Mutex m_mutex;
  ConditionVariable m_started;
  bool m_stopRequested VELMORA_GUARDED_BY(m_mutex) = false;
  PullSource* m_source VELMORA_GUARDED_BY(m_mutex) = nullptr;
  bool m_startDone VELMORA_GUARDED_BY(m_mutex) = false;
  int32_t m_startResult VELMORA_GUARDED_BY(m_mutex) = kPullNoThread;
};

}  // namespace velmora
