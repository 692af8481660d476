// SPDX-License-Identifier: Apache-2.0
// The document edge detector: holds one frame at a time, scans it on a worker thread from the four
// borders inward for the first run of ten bright samples, fits the minimum-area rotated rectangle
// around the edge points and reports it to its listeners as EVT_RECT_DETECTED. With the adaptive
// method the worker runs detection::AdaptiveDetector on the frame instead and reports its convex
// quadrilateral the same way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

#include "core/frame_interfaces.h"
#include "core/thread_annotations.h"
#include "detection/adaptive_detector.h"

namespace velmora {

// AddListener's result for a listener that is already registered.
inline constexpr int32_t kErrListenerAlreadyRegistered = -4110;

namespace detection {

// A sample is bright when its grey value is strictly above the threshold; an edge is where
// kBrightRun bright samples in a row begin.
inline constexpr int32_t kBrightRun = 10;
// Samples along a line are this far apart.
inline constexpr int32_t kSampleSpacing = 2;
// The pushed point lies this far back from the sample that completed the run (nine spacings): it
// is the run's first sample.
inline constexpr int32_t kRunBack = (kBrightRun - 1) * kSampleSpacing;
// A fit needs more than this many points.
inline constexpr size_t kMinFitPoints = 10;

// The values a side scan reads from the detector when it starts.
struct ScanSettings {
  int32_t threshold = 0;
  float xOff = 0.01f;
  float yOff = 0.01f;
};

// Grey value of one pixel of a frame, the first byte weighted as red: the same fixed-point weights
// and rounding as OpenCV's COLOR_RGB2GRAY conversion of 8-bit pixels (15 fractional bits, weights
// rounded from 0.299, 0.587 and 0.114, half added before the shift), so every sample equals the
// whole-frame conversion bit for bit.
inline uint8_t GreyAt(const uint8_t* pixel) {
  constexpr uint32_t kRed = 9798;     // 0.299 * 2^15, rounded
  constexpr uint32_t kGreen = 19235;  // 0.587 * 2^15, rounded
  constexpr uint32_t kBlue = 3735;    // 0.114 * 2^15, rounded
  constexpr uint32_t kShift = 15;
  return static_cast<uint8_t>(
      (pixel[0] * kRed + pixel[1] * kGreen + pixel[2] * kBlue + (1u << (kShift - 1))) >> kShift);
}

// Margin in pixels for a fraction of a frame side: the product formed in double precision from the
// single-precision fraction, truncated, plus 1. A negative or NaN fraction counts as 0 and one
// above 1 as 1, so every sample stays inside the frame. At most INT32_MAX.
int32_t Margin(float fraction, int32_t size);

// Spacing of the scan lines: the smaller frame side / 128, rounded down, plus 1.
int32_t LineStep(int32_t width, int32_t height);

// Scans one side of `frame` (8-bit, 3 channels, pixels as the frame layout gives them) and appends
// its edge points, x then y. Sides: 0 top, 1 left, 2 bottom, 3 right. Samples the grey value only
// where the walk visits. Returns the number of points appended.
int32_t ScanSide(const cv::Mat& frame, int32_t side, const ScanSettings& settings,
                 std::vector<cv::Point2f>& points);

// Fits the minimum-area rotated rectangle around `points` when there are more than kMinFitPoints.
// The box is normalised to an angle in [-90, 0) (width and height swapped with each 90-degree
// step), whatever range the OpenCV version reports, and `corners` receives the normalised box's
// corners x0, y0, ... x3, y3 in RotatedRect::points order. Otherwise `corners` becomes eight zeros
// and `angle` is left as it is. Returns whether a box was fitted. May throw cv::Exception.
bool FitRectangle(const std::vector<cv::Point2f>& points, float corners[8], float& angle);

// Normalises a rotated box to an angle in [-90, 0), swapping width and height with each step of 90.
// A box whose angle is not finite is returned as it is.
cv::RotatedRect NormaliseBox(cv::RotatedRect box);

}  // namespace detection

// A copy of the last finished run, for readers outside the worker thread. `corners` and `angle`
// are what EVT_RECT_DETECTED carries:
//  - classic: the fitted box's corners in RotatedRect::points order and its angle in [-90, 0);
//  - adaptive: the page's convex quadrilateral, clockwise on the screen from the corner nearest the
//    frame's top-left, and the angle of the quadrilateral's minimum-area box, normalised as the
//    classic box's is (so a deskew by the angle alone turns the page as it does a classic box).
// With no page, the corners are eight zeros and the angle stays as it was (both methods).
struct DetectionReport {
  float corners[8] = {};
  float angle = 0.0f;
  int32_t points = 0;  // edge points the classic run found; the adaptive run's four corners
  bool found = false;  // the run found a page (corners not all zero)
  uint32_t runs = 0;   // runs finished since construction
};

// Threads:
//  - ReceiveFrame: the video object's frame thread. It copies the frame into a buffer the detector
//    keeps from frame to frame and hands it to the worker; it never waits for a scan. It starts a
//    worker only when none is alive (the first frame, or after the worker has ended).
//  - DetectThreadProc, Detect, DetectAdaptive: the worker, a std::thread kept in m_worker (one at a
//    time). It runs one run (scan and fit, or the adaptive detector, then EVT_RECT_DETECTED to
//    every listener, from a copy of the list) for each frame handed to it, and waits at most
//    kWorkerIdleTimeout for the next one: it ends when none comes, when a run ends with detection
//    switched off, and when StopWorker or the destructor asks it to. A frame thread that delivers a
//    frame every 40 ms thus starts no thread at all.
//  - AddListener, RemoveListener, StopWorker and the public tuning fields: the dialog's thread.
//  - LastReport, IsBusy, HoldsFrame, HoldsWorker, WaitUntilIdle: any thread.
// Guards:
//  - m_handoffLock: m_heldFrame, m_spareBuffer, m_busy, m_worker, m_workerAlive, m_stopping,
//    m_closing and m_runHook. Held only for the intake's check, copy and hand-over, for the
//    worker's wait and its drop of its frame at the end of a run; never during a scan or a
//    notification. The worker reads m_heldFrame without it while it scans: only the worker empties
//    the slot, and intake fills it only when it is empty.
//  - m_listenerLock: m_listeners. The worker notifies from a copy taken under it, so listeners may
//    add or remove themselves during the notification. A listener removed while a notification
//    is under way may still get that run's event, on the worker's thread.
//  - m_reportLock: m_corners, m_angle, m_pointCount, m_found and m_runs. Only the worker writes
//    them, under it, before it notifies, and hands the addresses of m_corners and m_angle to its
//    listeners, which read them on the worker's thread; no new run starts before that run has
//    ended, so the values are stable during every notification.
//  - m_threshold, m_xOff, m_yOff, m_enabled: atomics, read afresh by each side scan and each
//    intake (the adaptive run reads the margins once, and not the threshold).
//  - m_method: an atomic, read once by each run.
//  - m_adaptive and m_lastMethod: the worker's alone, with no lock. Workers run one after another
//    (intake joins the last one before it starts the next), so each sees its predecessor's writes.
//    A new worker resets m_adaptive's smoothing, and so does a run whose method differs from the
//    last run's.
// Stop order (StopWorker; the destructor runs it after marking the detector closing under
// m_handoffLock, so that intake takes no more frames):
//  1. Under m_handoffLock, ask the worker to end (intake takes no frame meanwhile) and wake it.
//  2. Join the worker, if one was started: a run under way finishes and notifies as usual.
//  3. Drop a frame that is still held, and the frame buffer.
//  4. (Destructor only) drop the listener list (the listeners are not owned).
class CDetectRectangle final : public IStreamReciver {
 public:
  CDetectRectangle();
  ~CDetectRectangle();
  CDetectRectangle(const CDetectRectangle&) = delete;
  CDetectRectangle& operator=(const CDetectRectangle&) = delete;

  // How long the worker waits for the next frame before it ends.
  static constexpr std::chrono::milliseconds kWorkerIdleTimeout{1000};

  // Frame intake: copies the frame into the held slot when none is held, detection is enabled and
  // the frame is valid (data, positive sides, `length` at least the frame layout's size), and
  // starts a run when none is under way (on the worker, which is started when none is alive).
  // Returns 0 always.
  int32_t ReceiveFrame(const uint8_t* data, int32_t width, int32_t height, int32_t length) override;

  // Appends a listener; kErrListenerAlreadyRegistered (-4110) when it is already in the list.
  int32_t AddListener(IEventListener* listener);
  // Removes the first entry equal to `listener`, keeping the order of the others.
  void RemoveListener(IEventListener* listener);

  // A copy of the last finished run's corners, angle and point count, taken under the report lock.
  DetectionReport LastReport() const;
  // Whether a run is under way (from the intake that starts it until its end, notification
  // included), and whether a frame is held.
  bool IsBusy() const;
  bool HoldsFrame() const;
  // Waits until no run is under way; false when the timeout passed first.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;
  // Ends the worker thread, after the run under way if there is one, waits for it and frees the
  // frame buffer; a later frame starts a new worker. The dialog calls it when it switches
  // detection off and when a run of the dialog ends, so that no thread of the detector outlives
  // either. Not from a listener.
  void StopWorker();
  // Whether a worker thread is held, running or ended but not joined yet.
  bool HoldsWorker() const;
  // Chooses the detector that later runs use (classic by default). Any thread; a run under way
  // finishes with the method it started with. Under adaptive the margins (m_xOff, m_yOff) bound
  // the region searched, as they bound the classic scan, and m_threshold is not used: the
  // adaptive detector sets its own levels from each frame.
  void SetMethod(detection::Method method);
  detection::Method GetMethod() const;
  // Tests only: called on the worker thread at the start of every run, before the scan.
  void SetRunHookForTesting(std::function<void()> hook);

  // Tuning fields that the dialog writes directly.
  std::atomic<int32_t> m_threshold{0};
  std::atomic<float> m_xOff{0.01f};
  std::atomic<float> m_yOff{0.01f};
  std::atomic<int32_t> m_enabled{0};

 private:
  void DetectThreadProc();
  // One run on the held frame, with the test hook first; catches everything.
  void RunOnce();
  void Detect();
  // The adaptive detector on the held frame, within the margins. On success the corners and the
  // angle of their minimum-area box; otherwise eight zeros and the angle as it was. May throw.
  bool DetectAdaptive(float corners[8], float& angle);
  // Empties the held slot, keeping its buffer for the next intake.
  void DropHeldFrame() VELMORA_REQUIRES(m_handoffLock);

  mutable Mutex m_handoffLock;
  mutable ConditionVariable m_idleChanged;  // m_busy went to 0
  ConditionVariable m_frameHanded;          // m_busy went to 1, or m_stopping was set
  int32_t m_busy VELMORA_GUARDED_BY(m_handoffLock) = 0;
  // Filled by intake under m_handoffLock; the worker reads it without the lock while it scans
  // (only the worker empties the slot, and intake fills it only when it is empty).
  cv::Mat m_heldFrame;
  // The last dropped frame's buffer, reused by the next intake.
  cv::Mat m_spareBuffer VELMORA_GUARDED_BY(m_handoffLock);
  std::thread m_worker VELMORA_GUARDED_BY(m_handoffLock);
  // m_worker runs its loop and will see the next hand-over.
  bool m_workerAlive VELMORA_GUARDED_BY(m_handoffLock) = false;
  // StopWorker or the destructor is ending the worker.
  bool m_stopping VELMORA_GUARDED_BY(m_handoffLock) = false;
  bool m_closing VELMORA_GUARDED_BY(m_handoffLock) = false;

  mutable Mutex m_reportLock;
  // Angle of the last fitted box; kept when a run fits none.
  float m_angle VELMORA_GUARDED_BY(m_reportLock) = 0.0f;
  float m_corners[8] VELMORA_GUARDED_BY(m_reportLock) = {};
  int32_t m_pointCount VELMORA_GUARDED_BY(m_reportLock) = 0;
  bool m_found VELMORA_GUARDED_BY(m_reportLock) = false;
  uint32_t m_runs VELMORA_GUARDED_BY(m_reportLock) = 0;

  mutable Mutex m_listenerLock;
  std::vector<IEventListener*> m_listeners VELMORA_GUARDED_BY(m_listenerLock);

  std::function<void()> m_runHook;  // set before frames arrive; read by the worker
  std::atomic<detection::Method> m_method{detection::Method::kClassic};  // read by each run
  // The worker's own: the adaptive detector with its smoothing over frames, and the method of the
  // last run (a change resets that smoothing).
  detection::AdaptiveDetector m_adaptive;
  detection::Method m_lastMethod = detection::Method::kClassic;
};

}  // namespace velmora
