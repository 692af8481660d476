// SPDX-License-Identifier: Apache-2.0
// The video object of the Media Foundation backend: one selected device, and the stream thread
// that opens it, sets the requested native type, reads samples, decodes them and delivers frames.
//
// Threads:
//  - Every IVideoOperate operation comes from the dialog's thread (one at a time) and owns m_link,
//    m_request and m_thread.
//  - The stream thread enters COM and Media Foundation for itself, and opens, reads and destroys
//    the source; the dialog's thread never calls Media Foundation for a stream.
//  - m_mutex guards m_stopRequested, m_source (the stream thread's open source, published so that
//    a stop can interrupt a pending read) and the start handshake (m_startDone, m_startResult),
//    with m_started signalled when the handshake completes. Frames, receivers, the listener and
//    snapshots go through the hub of HubVideo (hub_video.h).
//
// Stop order (HubVideo::Stop: StopStream, StartStream and SelectDevice before they start anew,
// both teardown steps, and the destructor, which Release runs):
//  1. stop: set m_stopRequested and interrupt the published source, under m_mutex, so a pending
//     read returns at once and no further read begins;
//  2. join the stream thread, which on its way out withdraws and destroys the source, then leaves
//     Media Foundation and COM on its own thread;
//  3. (HubVideo) tell the hub the stream has ended, so a snapshot stops waiting;
//  4. disconnect (HubVideo's destructor): drop the listener and the receivers, after any delivery
//     in flight.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_annotations.h"
#include "video_device/frame_decoder.h"
#include "video_device/hub_video.h"
#include "video_device/media_foundation/mf_system.h"
#include "video_device/video_device.h"

namespace velmora {

class MfBackend;

// Start results; 0 when streaming.
enum MfStartResult : int32_t {
  kMfStarted = 0,
  kMfNoDevice = -1,
  kMfUnsupportedSubtype = -2,
  kMfBadSize = -3,
  kMfNoSystem = -4,    // COM or Media Foundation did not start on the stream thread
  kMfOpenFailed = -5,  // the device could not be activated (gone, or in use)
  kMfNoSuchType = -6,  // no native type has exactly this subtype and size
  kMfTypeRefused = -7,
  kMfNoThread = -8,
};

// The native type a stream of exactly width × height in `subtype` uses: among the types with that
// subtype and size, the one with the highest frame rate (the first of equals); nullptr when none.
const MfMediaType* ChooseNativeType(const std::vector<MfMediaType>& types, int32_t width,
                                    int32_t height, const MediaSubtype& subtype);

// The stream thread's decoding of one sample of `type` into `frame` (sized here) in the frame
// layout. False when the sample does not decode cleanly; such a sample is never delivered.
bool DecodeMfSample(FrameDecoder& decoder, const MfMediaType& type, const MfSample& sample,
                    std::vector<uint8_t>& frame);

class MfVideo final : public HubVideo {
 public:
  explicit MfVideo(MfBackend& backend);

  int32_t TeardownStep2() override;
  int32_t SelectDevice(std::u16string displayName) override;
  int32_t StopStream() override;
  // Blocks until the stream thread has opened the device and set the type, or failed to.
  int32_t StartStream(int32_t width, int32_t height, MediaSubtype subtype) override;

 private:
  struct Request {
    std::u16string link;
    int32_t width = 0;
    int32_t height = 0;
    MediaSubtype subtype;
  };

  ~MfVideo() override;
  // Steps 1 and 2 of the stop order; harmless when nothing streams.
  void StopDevice() override;
  void StreamMain() noexcept;
  // Opens the source and sets the type; the start result.
  int32_t OpenStream(std::unique_ptr<MfSource>& source, MfMediaType& type);
  void ReportStart(int32_t result);
  void DeliverSamples(MfSource& source, const MfMediaType& type);

  MfBackend& m_backend;
  MfSystem& m_system;
  std::u16string m_link;
  Request m_request;
  std::thread m_thread;

  Mutex m_mutex;
  ConditionVariable m_started;
  bool m_stopRequested VELMORA_GUARDED_BY(m_mutex) = false;
  MfSource* m_source VELMORA_GUARDED_BY(m_mutex) = nullptr;
  bool m_startDone VELMORA_GUARDED_BY(m_mutex) = false;
  int32_t m_startResult VELMORA_GUARDED_BY(m_mutex) = kMfNoThread;
};

}  // namespace velmora
