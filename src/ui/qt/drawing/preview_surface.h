// SPDX-License-Identifier: Apache-2.0
// The preview surface of the Qt drawing layer: it stores the presented pictures as QImage, which
// the Qt canvas hands over and the preview control paints.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>

#include "core/preview_surface.h"

namespace velmora::ui {

// Threads and guards, beyond those of PreviewSurface:
//   constructor, LatestImage: GUI thread.
//   Present: frame thread (deliveries are serialised by the base class).
//   m_imageMutex guards m_latest only, so painting never waits for a repaint request to be posted.
class QtPreviewSurface final : public PreviewSurface {
 public:
  QtPreviewSurface(int32_t clientWidth, int32_t clientHeight, std::function<void()> requestRepaint);
  ~QtPreviewSurface() override;

  // Frame thread: hands the finished picture over in one step, then calls requestRepaint. Does
  // nothing once the surface is detached.
  void Present(QImage image);

  // GUI thread, in paintEvent: the last picture presented (a null image before the first). The
  // copy is shallow; the frame thread never writes into an image after presenting it.
  QImage LatestImage() const;

 private:
  mutable Mutex m_imageMutex;
  QImage m_latest VELMORA_GUARDED_BY(m_imageMutex);
};

}  // namespace velmora::ui
