// SPDX-License-Identifier: Apache-2.0
// The hand-off point between the frame thread, which composes preview frames, and the GUI thread,
// which paints them into the preview control.
//
// Toolkit-free: the preview renderer holds and queries a surface through this class, and a canvas
// (core/canvas.h) presents into it. Each toolkit's drawing layer derives the surface that stores
// its pictures (ui/qt/drawing/preview_surface.h for Qt) and hands them over through Deliver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/thread_annotations.h"

namespace velmora::ui {

// Client size of the preview control in pixels.
struct SurfaceSize {
  int32_t width = 0;
  int32_t height = 0;
};

// Owned by the dialog window through a shared_ptr; the frame thread holds a copy, so the object
// outlives whichever side lets go last.
//
// Threads and guards:
//   constructor, Detach, SetClientSize: GUI thread.
//   Deliver (through the subclass's present call): frame thread (any one thread at a time is
//     enough; calls are serialised).
//   IsAlive, ClientWidth, ClientHeight, ClientSize, PresentCount: any thread.
//   m_presentMutex serialises a delivery against Detach: a delivery either completes, repaint
//   request included, before Detach returns, or finds the surface detached and stores nothing.
//   m_alive and m_clientSize are atomics (the size packed into one word, so both sides change
//   together). The subclass guards its stored picture itself, so that painting never waits for a
//   repaint request to be posted.
class PreviewSurface {
 public:
  virtual ~PreviewSurface();

  PreviewSurface(const PreviewSurface&) = delete;
  PreviewSurface& operator=(const PreviewSurface&) = delete;

  // False once Detach has been called.
  bool IsAlive() const;

  // GUI thread, when the window goes away. Waits for a delivery in progress; afterwards nothing
  // lands and requestRepaint is never called again. Idempotent.
  void Detach();

  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  // Both sides read together, as last set by SetClientSize.
  SurfaceSize ClientSize() const;
  // GUI thread, from the control's resize handling. Negative values are stored as 0.
  void SetClientSize(int32_t width, int32_t height);

  // Number of pictures that have landed; lets tests and diagnostics wait for a frame.
  uint64_t PresentCount() const;

 protected:
  // requestRepaint is called on the frame thread after each delivery; it must only post to the GUI
  // thread (for example QMetaObject::invokeMethod with Qt::QueuedConnection), never paint.
  PreviewSurface(int32_t clientWidth, int32_t clientHeight, std::function<void()> requestRepaint);

  // Frame thread: while the surface is alive, runs `store` (which puts the finished picture where
  // the GUI thread paints it from), counts the picture and calls requestRepaint, all before
  // Detach can return. Returns false without calling `store` once the surface is detached.
  template <typename Store>
  bool Deliver(Store&& store) {
    MutexLock lock(m_presentMutex);
    if (!m_alive.load(std::memory_order_acquire)) {
      return false;
    }
    store();
    m_presentCount.fetch_add(1, std::memory_order_acq_rel);
    if (m_requestRepaint) {
      m_requestRepaint();
    }
    return true;
  }

 private:
  Mutex m_presentMutex;
  std::function<void()> m_requestRepaint VELMORA_GUARDED_BY(m_presentMutex);
  std::atomic<bool> m_alive{true};        // written under m_presentMutex
  std::atomic<uint64_t> m_clientSize{0};  // width in the low word, height in the high word
  std::atomic<uint64_t> m_presentCount{0};
};

}  // namespace velmora::ui
