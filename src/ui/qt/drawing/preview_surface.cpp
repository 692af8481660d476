// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/drawing/preview_surface.h"

#include <utility>

namespace velmora::ui {

QtPreviewSurface::QtPreviewSurface(int32_t clientWidth, int32_t clientHeight,
                                   std::function<void()> requestRepaint)
    : PreviewSurface(clientWidth, clientHeight, std::move(requestRepaint)) {}

QtPreviewSurface::~QtPreviewSurface() = default;

void QtPreviewSurface::Present(QImage image) {
  Deliver([&] {
    MutexLock lock(m_imageMutex);
    std::swap(m_latest, image);
  });
  // The previous picture, now in `image`, is released after the locks, on this thread.
}

QImage QtPreviewSurface::LatestImage() const {
  MutexLock lock(m_imageMutex);
  return m_latest;
}

}  // namespace velmora::ui
