// SPDX-License-Identifier: Apache-2.0
// CShowVideo: the live preview. Every frame of the running head is drawn at once, on the thread
// that delivers it, letterboxed into the preview control with grey bars, with the detected
// document quadrilateral over it (while the main head runs) and, for a while, a short message.
//
// The picture is composed off screen through the drawing layer (core/canvas.h) and handed
// to the dialog's PreviewSurface in one step; the GUI thread paints it. Nothing here touches a
// widget or the toolkit.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/frame_interfaces.h"
#include "core/thread_annotations.h"

namespace velmora {

namespace ui {
class PreviewSurface;
}

// A left, top, right, bottom rectangle in pixels.
struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Holds the preview surface that frames are presented to. Assigned on the GUI thread
// (`m_targetWindow = surface;` at each run's start-up; when the run's window goes, the surface is
// detached and stays assigned, so frames are skipped until the next start-up replaces it), read
// once per frame on the frame thread. A mutex guards the pointer; the frame thread keeps its own
// copy for the frame, so the surface stays valid while a frame is drawn even if the window is
// released.
class PreviewTarget {
 public:
  PreviewTarget() = default;
  PreviewTarget(const PreviewTarget&) = delete;
  PreviewTarget& operator=(const PreviewTarget&) = delete;

  PreviewTarget& operator=(std::shared_ptr<ui::PreviewSurface> surface) {
    std::shared_ptr<ui::PreviewSurface> previous;
    {
      MutexLock lock(m_mutex);
      previous = std::exchange(m_surface, std::move(surface));
    }
    return *this;  // `previous` is released outside the lock
  }

  std::shared_ptr<ui::PreviewSurface> Load() const {
    MutexLock lock(m_mutex);
    return m_surface;
  }

 private:
  mutable Mutex m_mutex;
  std::shared_ptr<ui::PreviewSurface> m_surface VELMORA_GUARDED_BY(m_mutex);
};

// Threads:
//   ReceiveFrame: the video object's delivery thread(s). Deliveries are serialised by
//     m_frameMutex, which guards the frame-size state (m_lastWidth, m_lastHeight, m_viewRect).
//   SetMessage: the dialog's GUI thread (any thread is safe).
//   m_targetWindow, m_showQuad: written by the dialog's GUI thread, read once per frame.
//   m_quad: written by the dialog's event handler on the detector's worker thread, cleared on the
//     frame thread on a frame-size change; each value is a whole atomic 32-bit float, so at worst
//     one frame shows corners from two successive detections.
//   m_message, m_messageDuration, m_messageTick: guarded by m_messageMutex; SetMessage replaces all
//     three under it, and the drawing reads all three under it, copying the text only while it is
//     shown.
//   The status and selection fields are never switched on in this system and are touched by
//   nobody after construction.
//
// One instance lives in the dialog object for the library's lifetime; every field keeps its value
// from one dialog run to the next.
class CShowVideo final : public IStreamReciver {
 public:
  static constexpr uint32_t kBarColour = 0x787878;      // RGB(120, 120, 120)
  static constexpr uint32_t kQuadColour = 0x29e0e0;     // RGB(41, 224, 224)
  static constexpr uint32_t kMessageColour = 0x812a8e;  // RGB(129, 42, 142)
  static constexpr int32_t kQuadPenWidth = 2;
  static constexpr int32_t kMessageLeft = 10;
  static constexpr int32_t kMessageTop = 10;

  CShowVideo() = default;
  ~CShowVideo() = default;
  CShowVideo(const CShowVideo&) = delete;
  CShowVideo& operator=(const CShowVideo&) = delete;

  // Draws the frame if a live surface is set, `data` is not null and width, height and length are
  // all positive; otherwise does nothing. Returns 0 always.
  //
  // The view rectangle is recomputed when the frame size differs from the last one drawn, which
  // also drops the corners in m_quad, or when the surface's client size differs from the one it
  // was computed for (the control is laid out after the stream may have started), which keeps
  // them. The picture is composed on the calling thread and handed to the surface in one step.
  int32_t ReceiveFrame(const uint8_t* data, int32_t width, int32_t height, int32_t length) override;

  // Shows `text` on the frames drawn during the next `duration` milliseconds. Replaces any earlier
  // message and its timing at once.
  void SetMessage(std::u16string text, uint32_t duration);
  // The message SetMessage last set, and its duration, read under m_messageMutex. Any thread.
  std::u16string Message() const {
    MutexLock lock(m_messageMutex);
    return m_message;
  }
  uint32_t MessageDuration() const {
    MutexLock lock(m_messageMutex);
    return m_messageDuration;
  }
  // The frame-size state of the last delivery, read under m_frameMutex. Any thread.
  struct FrameGeometry {
    int32_t width = 0;
    int32_t height = 0;
    PixelRect viewRect;
  };
  FrameGeometry Geometry() const {
    MutexLock lock(m_frameMutex);
    return {m_lastWidth, m_lastHeight, m_viewRect};
  }

  // Fields. Other parts of the dialog write m_targetWindow, m_showQuad and m_quad directly.
  PreviewTarget m_targetWindow;
  int32_t m_showStatus = 0;     // status text switch; stays 0, nothing is drawn for it
  int32_t m_showSelection = 0;  // selection frame switch; stays 0, nothing is drawn for it
  std::atomic<int32_t> m_showQuad{0};
  PixelRect m_selection;
  int32_t m_lastWidth VELMORA_GUARDED_BY(m_frameMutex) = 0;
  int32_t m_lastHeight VELMORA_GUARDED_BY(m_frameMutex) = 0;
  uint32_t m_messageDuration VELMORA_GUARDED_BY(m_messageMutex) = 0;
  int32_t m_frameCount = 0;  // status bookkeeping; unused while m_showStatus is 0
  float m_frameRate = 0.0f;
  uint32_t m_rateTick = 0;
  uint32_t m_messageTick VELMORA_GUARDED_BY(m_messageMutex) = 0;
  std::u16string m_message VELMORA_GUARDED_BY(m_messageMutex);
  PixelRect m_viewRect VELMORA_GUARDED_BY(m_frameMutex);
  std::atomic<float> m_quad[8] = {};

 private:
  void UpdateViewRect(int32_t width, int32_t height, int32_t clientWidth, int32_t clientHeight)
      VELMORA_REQUIRES(m_frameMutex);
  // The message text to draw on a frame composed now: a copy taken under m_messageMutex together
  // with the timing check, or empty once the message's time is up (no text is copied then).
  std::u16string MessageToDraw() const;

  mutable Mutex m_messageMutex;
  mutable Mutex m_frameMutex;
  // Client size the view rectangle was computed for.
  int32_t m_viewClientWidth VELMORA_GUARDED_BY(m_frameMutex) = 0;
  int32_t m_viewClientHeight VELMORA_GUARDED_BY(m_frameMutex) = 0;
};

// Where a frame of width × height lands in a client area of clientWidth × clientHeight: scaled with
// its aspect ratio kept, centred across the side that has room to spare. The scale factors are
// single-precision, the products and the halving double-precision, truncated toward zero.
PixelRect ComputeViewRect(int32_t width, int32_t height, int32_t clientWidth, int32_t clientHeight);

struct QuadPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// The client pixel of a frame-pixel corner (cornerX, cornerY) for a frame `frameWidth` pixels wide
// drawn into `viewRect`: each coordinate is cut to a whole frame pixel, then scaled by the
// single-precision factor (view width / frame width), shared by both axes, and moved.
QuadPoint MapCorner(float cornerX, float cornerY, const PixelRect& viewRect, int32_t frameWidth);

}  // namespace velmora
