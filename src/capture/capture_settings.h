// SPDX-License-Identifier: Apache-2.0
// The record inside the capture dialog that steers a capture, and SavePhoto, the pipeline that
// turns the snapshot frame into the saved picture: wrap, downscale, deskew, crop, convert, encode.
//
// Threads and what guards each field:
// - autoCrop and downscale: written by the dialog's GUI thread on head switches and start-up, read
//   by SavePhoto on the video object's delivery thread. Atomics; no lock.
// - downscaleFactor, jpegQuality and perspectiveCrop: written by the GUI thread at start-up, read
//   by SavePhoto. Atomics; no lock.
// - boxPoints and angle: written by RecordRectangle on the detector's worker thread. They are also
//   atomics, and RecordRectangle writes them under m_reportMutex together with a copy of the
//   corners and the angle, so that SavePhoto deskews with the four corners and the angle of one and
//   the same report even while the detector rewrites its own corner array.
// - SavePhoto's only write to the record is the angle adjustment (an angle of -45 or less gets 90
//   added), made under m_reportMutex to both angle and the copy.
// - The remaining fields keep their construction values; they are written, if at all, by the GUI
//   thread before any capture runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/frame_interfaces.h"
#include "core/thread_annotations.h"

namespace velmora {

// Manual crop rectangle in preview-window coordinates; the manual crop stays off.
struct CropRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// The corners (x0, y0, ..., x3, y3) and the angle of one detector report, as SavePhoto uses them.
struct RectangleReport {
  std::array<float, 8> corners{};
  float angle = 0.0f;
};

inline constexpr int32_t kStandardDownscaleFactor = 2;
inline constexpr int32_t kFullResolutionFactor = 1;
inline constexpr int32_t kStandardJpegQuality = 60;

struct CaptureSettings {
  const void* previewWindow = nullptr;  // the preview surface's identity; never dereferenced
  CropRect cropRect;
  int32_t nameFormat = 0;
  int32_t colourMode = 0;            // 0 colour, 1 grey, 2 black and white; stays colour
  std::atomic<int32_t> autoCrop{0};  // deskew and crop at capture; set with the main head
  int32_t manualCrop = 0;
  int32_t barcodeNaming = 0;
  std::atomic<int32_t> downscale{0};  // scale to 800 × 600 and halve the box; set with autoCrop
  // How much the downscale stage halves the frame and the box: 2 scales to 800 × 600 and halves
  // the box; 1 keeps the frame's full size and the box as the detector gave it (any other value
  // counts as 2). The deskew and crop are the same either way.
  std::atomic<int32_t> downscaleFactor{kStandardDownscaleFactor};
  std::atomic<int32_t> jpegQuality{kStandardJpegQuality};  // 1 to 100 (others count as 60)
  // How autoCrop cuts the page out: 0 deskews the reported rotated rectangle and crops it (the
  // classic detector's reports); 1 warps the reported quadrilateral with a perspective transform to
  // an upright rectangle (the adaptive detector's). Either way a report of eight zeros ("no
  // document") leaves the whole working image.
  std::atomic<int32_t> perspectiveCrop{0};
  std::atomic<float> angle{0.0f};  // angle of the last report, degrees
  std::u16string nameText;
  // The detector's own corner array from the last report; null until the first one. Never owned.
  std::atomic<const float*> boxPoints{nullptr};

  // Called by the dialog's OnEvent on the detector's worker thread for each EVT_RECT_DETECTED:
  // stores the payload pointer in boxPoints, copies *angle into angle, and takes a copy of the
  // 8 corners and the angle together under a small lock (one complete report). Null arguments are
  // ignored.
  void RecordRectangle(const float* corners, const float* angle);

  // Saves the frame at `path` as the flags say. Runs on the thread that delivers the snapshot; the
  // frame's pixels are read in place and must stay valid until it returns. The file appears whole
  // or not at all; on any failure whatever stood at the path is left untouched. The format comes
  // from the name the file will get (platform::StoredFileName: on Windows a trailing dot or space
  // does not count), and the picture is written under that name. Always returns 0.
  int32_t SavePhoto(std::u16string path, FrameInfo frame);

 private:
  // The report a deskew uses now, with its angle adjusted and the adjustment stored back; nothing
  // when no report has arrived.
  std::optional<RectangleReport> TakeReportForDeskew() VELMORA_EXCLUDES(m_reportMutex);
  // The latest report as it came, for the perspective crop; nothing when none has arrived.
  std::optional<RectangleReport> TakeReport();

  Mutex m_reportMutex;  // also serialises the writes of boxPoints and angle
  RectangleReport m_report VELMORA_GUARDED_BY(m_reportMutex);  // copy of the latest report
};

}  // namespace velmora
