// The hand-off point between the frame thread, which composes preview frames, and the GUI thread,
// which paints them into the preview control.
//
// This header names QImage without including Qt, so that platform-neutral code (the preview
// renderer) can hold and query a surface; code that calls Present or LatestImage includes <QImage>.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QImage;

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
//   constructor, Detach, SetClientSize, LatestImage: GUI thread.
//   Present: frame thread (any one thread at a time is enough; calls are serialised).
//   IsAlive, ClientWidth, ClientHeight, ClientSize: any thread.
//   m_presentMutex serialises Present against Detach: a Present either completes, repaint request
//   included, before Detach returns, or finds the surface detached and drops its image.
//   m_imageMutex guards m_latest only, so painting never waits for a repaint request to be posted.
//   m_alive and m_clientSize are atomics (the size packed into one word, so both sides change
//   together).
class PreviewSurface {
 public:
  // requestRepaint is called on the frame thread after each Present; it must only post to the GUI
  // thread (for example QMetaObject::invokeMethod with Qt::QueuedConnection), never paint.
  PreviewSurface(int32_t clientWidth, int32_t clientHeight, std::function<void()> requestRepaint);
  ~PreviewSurface();

  PreviewSurface(const PreviewSurface&) = delete;
  PreviewSurface& operator=(const PreviewSurface&) = delete;

  // False once Detach has been called.
  bool IsAlive() const;

  // GUI thread, when the window goes away. Waits for a Present in progress; afterwards no Present
  // lands and requestRepaint is never called again. Idempotent.
  void Detach();

  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  // Both sides read together, as last set by SetClientSize.
  SurfaceSize ClientSize() const;
  // GUI thread, from the control's resize handling. Negative values are stored as 0.
  void SetClientSize(int32_t width, int32_t height);

  // Frame thread: hands the finished picture over in one step, then calls requestRepaint. Does
  // nothing once the surface is detached.
  void Present(QImage image);

  // GUI thread, in paintEvent: the last picture presented (a null image before the first). The
  // copy is shallow; the frame thread never writes into an image after presenting it.
  QImage LatestImage() const;

  // Number of pictures that have landed; lets tests and diagnostics wait for a frame.
  uint64_t PresentCount() const;

 private:
  std::mutex m_presentMutex;
  std::function<void()> m_requestRepaint;  // guarded by m_presentMutex
  std::atomic<bool> m_alive{true};         // written under m_presentMutex
  std::atomic<uint64_t> m_clientSize{0};   // width in the low word, height in the high word
  std::atomic<uint64_t> m_presentCount{0};
  mutable std::mutex m_imageMutex;
  std::unique_ptr<QImage> m_latest;  // guarded by m_imageMutex
};

}  // namespace velmora::ui
