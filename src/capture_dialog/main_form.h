// SPDX-License-Identifier: Apache-2.0
// CMainForm: the capture dialog. One object lives in the library from load to unload; every
// photograph() call sets m_outputPath and runs it with DoModal(). Its window is created anew for
// each run (src/ui/<toolkit>/dialog, from template 2000) and bound to the form through the four
// control handles; its members keep their values from one run to the next.
//
// Threads:
//  - DoModal, OnInitDialog, the button, close and keyboard handlers: the thread that calls
//    DoModal (the host's), inside the modal loop.
//  - OnEvent: EVT_RECT_DETECTED on the detector's worker thread; EVT_PHOTO_CAPTURED inside
//    TakeSnapshot, on whichever thread the video object delivers it (the built-in backends call it
//    on the dialog's own thread). It writes only atomics of m_preview and, through
//    RecordRectangle and SavePhoto, m_capture, which guard themselves; it touches no window.
//  - m_video, the head indices, the tuning values and the control handles: the dialog's thread
//    only.
//  - Hands-free capture: the detector's worker feeds each report to m_stillness (ObserveReport)
//    and posts what it means to the GUI thread through m_poster; the posted step shows the count
//    on the preview or, when due, runs OnShutter there, unless the watch was started or stopped
//    since (m_autoRun). m_stillness, m_poster and m_autoRun are guarded by m_autoMutex; the GUI
//    thread starts and stops the watch.
//  - The mode flags (m_capture.autoCrop/downscale, m_preview.m_showQuad, m_detector.m_enabled) and
//    the detector's tuning values are single atomics, written whole here and read by the frame,
//    worker and capture threads.
// Stop order of a run (OnShutter, OnClose, OnCancel, or a run that failed):
//  0. the hands-free watch stops (a step already posted is dropped on arrival);
//  1. TeardownStep1, TeardownStep2, StopStream and Release on the video object (after Release no
//     thread of it runs and nothing reaches the receivers or the listener);
//  2. the detector's worker ends (StopWorker; a run under way finishes first), so no thread of
//     the library is left once the run has returned;
//  3. ReleaseLib;
//  4. the window goes, detaching the preview surface.
// Destruction (library unload): members go in reverse order, so the detector joins its worker
// while m_preview and m_capture, which the worker's report writes, still exist.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "capture/capture_settings.h"
#include "capture_dialog/capture_options.h"
#include "capture_dialog/stillness_watch.h"
#include "core/frame_interfaces.h"
#include "core/thread_annotations.h"
#include "detection/detect_rectangle.h"
#include "preview/show_video.h"
#include "ui/dialog/dialog_window.h"
#include "video_device/video_device.h"

namespace velmora {

class CMainForm final : public IEventListener {
 public:
  CMainForm() = default;
  // Releases nothing of the video library: every run releases its video object before it ends.
  ~CMainForm() = default;
  CMainForm(const CMainForm&) = delete;
  CMainForm& operator=(const CMainForm&) = delete;

  // One modal run on the calling thread: ui::kDialogOk after the shutter, ui::kDialogCancel after
  // the close command, ui::kDialogFailed when no window could be made. Never throws.
  int32_t DoModal();

  // Start-up once the run's window exists: 1, or the negative result of the device enumeration.
  // The run opens on the secondary head, or with StartHead=main in velmora.ini on the main head
  // exactly as OnMainHead leaves the dialog; the detector's method comes from the same file.
  int32_t OnInitDialog(ui::DialogWindow window);
  // Button 1000, "switch to main head".
  void OnMainHead();
  // Button 1003, "switch to secondary head".
  void OnSecondaryHead();
  // Button 1001, the shutter: snapshot to m_outputPath, release, end with the OK result.
  void OnShutter();
  // The window's close command: release, end with the cancel result.
  void OnClose();
  // The dialog's cancel command (Escape): the same as the close command, so that no command ends a
  // run while the camera keeps streaming.
  void OnCancel();
  // Keyboard tuning; sees every key message for the dialog or its controls. Never consumes one.
  int32_t PreTranslateMessage(const ui::WindowMessage& message);
  // Snapshot and rectangle events (see the thread notes above). Returns 0 always.
  int32_t OnEvent(uint32_t code, const void* payload, const void* extra) override;

  // Starts head `index` at width × height: MJPG first, YUY2 when that is refused.
  void OpenHead(int32_t index, int32_t width, int32_t height);
  // Tears down and releases the video object, if one is held, then releases the enumerator.
  void ReleaseVideo();

  // Members, in this order; they are public so that the library's entry point can set the output
  // path and tests can watch the modes.
  Tarvo_DeviceEnum m_deviceEnum;
  IVideoOperate* m_video = nullptr;  // owned; freed through Release
  CaptureSettings m_capture;
  CShowVideo m_preview;
  std::u16string m_outputPath;
  CDetectRectangle m_detector;
  int32_t m_mainHead = 0;
  int32_t m_secondaryHead = 0;
  int32_t m_cropThreshold = 0;
  float m_shrinkX = 0.0f;
  float m_shrinkY = 0.0f;
  ui::DialogControl m_previewCtrl;          // 1002
  ui::DialogControl m_shutterButton;        // 1001
  ui::DialogControl m_mainHeadButton;       // 1000
  ui::DialogControl m_secondaryHeadButton;  // 1003
  ui::DialogWindow m_window;                // the run's dialog window
  CaptureOptions m_options;                 // from velmora.ini, read at every start-up

  // Hands-free capture (see the thread notes above).
  Mutex m_autoMutex;
  StillnessWatch m_stillness VELMORA_GUARDED_BY(m_autoMutex);
  ui::DialogPoster m_poster VELMORA_GUARDED_BY(m_autoMutex);  // the running window's
  // Changes when the watch starts or stops.
  uint32_t m_autoRun VELMORA_GUARDED_BY(m_autoMutex) = 0;

 private:
  void AssignHeadRoles(int32_t count);
  // GUI thread, with a video object held and the buttons already set: starts the main head and
  // switches its modes on (OnMainHead after its StopStream, and a start-up with StartHead=main).
  void EnterMainHead();
  // GUI thread: the watch runs while the main head does and AutoCapture is on.
  void StartStillnessWatch();
  void StopStillnessWatch();
  // Detector's worker thread: one report for the watch.
  void ObserveReport(const float* corners);
  // GUI thread: a step posted by ObserveReport for the watch's run `run`.
  void OnStillnessStep(uint32_t run, StillnessStep step);
  IEventListener* Listener() { return this; }
};

// Role of a device by the identifiers in its display name: the product text is the (up to) four
// characters that begin 4 positions after the first "PID", the vendor text likewise after the
// first "VID", both compared exactly.
enum class HeadRole { kNone, kMain, kSecondary };
HeadRole HeadRoleOf(std::u16string_view displayName);

// value × 100 in double precision, truncated toward zero (saturating), as the tuning messages show
// a shrink fraction.
int32_t PercentShown(float value);

}  // namespace velmora
