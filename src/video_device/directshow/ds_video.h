// SPDX-License-Identifier: Apache-2.0
// The video object of the DirectShow backend: one selected device, and the stream thread that
// opens it, runs its graph in the requested media type, reads the samples the graph hands over,
// decodes them and delivers frames.
//
// Threads:
//  - Every IVideoOperate operation comes from the dialog's thread (one at a time) and owns
//    m_location, m_request and m_thread.
//  - The stream thread enters COM for itself, and opens, reads and destroys the source; the
//    dialog's thread never calls DirectShow for a stream. DirectShow's own streaming thread stays
//    inside the source (ds_system.h).
//  - m_mutex guards m_stopRequested, m_source (the stream thread's open source, published so that
//    a stop can interrupt a pending read) and the start handshake (m_startDone, m_startResult),
//    with m_started signalled when the handshake completes. Frames, receivers, the listener and
//    snapshots go through the hub of HubVideo (hub_video.h).
//
// Stop order (HubVideo::Stop: StopStream, StartStream and SelectDevice before they start anew,
// both teardown steps, and the destructor, which Release runs):
//  1. stop: set m_stopRequested and interrupt the published source, under m_mutex, so a pending
//     read returns at once and no further read begins;
//  2. join the stream thread, which on its way out withdraws and destroys the source (stopping
//     its graph, after which DirectShow hands nothing over), then leaves COM on its own thread;
//  3. (HubVideo) tell the hub the stream has ended, so a snapshot stops waiting;
//  4. disconnect (HubVideo's destructor): drop the listener and the receivers, after any delivery
//     in flight.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_annotations.h"
#include "video_device/directshow/ds_system.h"
#include "video_device/frame_decoder.h"
#include "video_device/hub_video.h"
#include "video_device/video_device.h"

namespace velmora {

class DsBackend;

// Start results; 0 when streaming.
enum DsStartResult : int32_t {
  kDsStarted = 0,
  kDsNoDevice = -1,
  kDsUnsupportedSubtype = -2,
  kDsBadSize = -3,
  kDsNoSystem = -4,     // COM did not start on the stream thread
  kDsOpenFailed = -5,   // the device could not be activated (gone, or in use)
  kDsNoSuchType = -6,   // no media type fits (ChooseMediaType)
  kDsTypeRefused = -7,  // the graph would not connect or run in the chosen type
  kDsNoThread = -8,
};

// The media type a stream of exactly width × height in `subtype` uses: among the types with that
// subtype and size, the one with the shortest frame time (the first of equals). A device that
// offers no YUY2 at that size may stream RGB24 in its place, at the same size: the frames are the
// same 24-bit pictures, only unpacked before they reach the backend (as Wine's capture does).
// nullptr when none fits.
const DsMediaType* ChooseMediaType(const std::vector<DsMediaType>& types, int32_t width,
                                   int32_t height, const MediaSubtype& subtype);

// The stream thread's decoding of one sample of `type` into `frame` (sized here) in the frame
// layout. False when the sample does not decode cleanly; such a sample is never delivered.
bool DecodeDsSample(FrameDecoder& decoder, const DsMediaType& type, const DsSample& sample,
                    std::vector<uint8_t>& frame);

class DsVideo final : public HubVideo {
 public:
  explicit DsVideo(DsBackend& backend);

  int32_t TeardownStep2() override;
  int32_t SelectDevice(std::u16string displayName) override;
  int32_t StopStream() override;
  // Blocks until the stream thread has opened the device and set the type, or failed to.
  int32_t StartStream(int32_t width, int32_t height, MediaSubtype subtype) override;

 private:
  struct Request {
    std::u16string location;
    int32_t width = 0;
    int32_t height = 0;
    MediaSubtype subtype;
  };

  ~DsVideo() override;
  // Steps 1 and 2 of the stop order; harmless when nothing streams.
  void StopDevice() override;
  void StreamMain() noexcept;
  // Opens the source and runs it in the chosen type; the start result.
  int32_t OpenStream(std::unique_ptr<DsSource>& source, DsMediaType& type);
  void ReportStart(int32_t result);
  void DeliverSamples(DsSource& source, const DsMediaType& type);

  DsBackend& m_backend;
  DsSystem& m_system;
  std::u16string m_location;
  Request m_request;
  std::thread m_thread;

  Mutex m_mutex;
  ConditionVariable m_started;
  bool m_stopRequested VELMORA_GUARDED_BY(m_mutex) = false;
  DsSource* m_source VELMORA_GUARDED_BY(m_mutex) = nullptr;
  bool m_startDone VELMORA_GUARDED_BY(m_mutex) = false;
  int32_t m_startResult VELMORA_GUARDED_BY(m_mutex) = kDsNoThread;
};

}  // namespace velmora
