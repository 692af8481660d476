// SPDX-License-Identifier: Apache-2.0
#include "core/preview_surface.h"

#include <algorithm>
#include <utility>

namespace velmora::ui {
namespace {

// Negative sides become 0 before the cast, since -5 would otherwise turn into 4294967291. For
// example, 640 × 480 packs as 480 · 2^32 + 640.
uint64_t PackSize(int32_t width, int32_t height) {
  const auto w = static_cast<uint32_t>(std::max(width, 0));
  const auto h = static_cast<uint32_t>(std::max(height, 0));
  return static_cast<uint64_t>(w) | (static_cast<uint64_t>(h) << 32);
}

}  // namespace

PreviewSurface::PreviewSurface(int32_t clientWidth, int32_t clientHeight,
                               std::function<void()> requestRepaint)
    : m_requestRepaint(std::move(requestRepaint)),
      m_clientSize(PackSize(clientWidth, clientHeight)) {}

PreviewSurface::~PreviewSurface() = default;

bool PreviewSurface::IsAlive() const {
  return m_alive.load(std::memory_order_acquire);
}

void PreviewSurface::Detach() {
  // Declared outside the locked block so that it is destroyed after the unlock: a captured object
  // whose destructor called Detach again would deadlock on the non-recursive mutex.
  std::function<void()> dropped;
  {
    MutexLock lock(m_presentMutex);
    m_alive.store(false, std::memory_order_release);
    dropped = std::move(m_requestRepaint);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    m_requestRepaint = nullptr;
  }
  // `dropped` (and whatever it captured) is released here, outside the lock.
}

// Loads the size afresh, so a resize between this call and ClientHeight can pair an old width with
// a new height; ClientSize avoids that.
int32_t PreviewSurface::ClientWidth() const {
  return ClientSize().width;
}

int32_t PreviewSurface::ClientHeight() const {
  return ClientSize().height;
}

SurfaceSize PreviewSurface::ClientSize() const {
  const uint64_t packed = m_clientSize.load(std::memory_order_acquire);
  return SurfaceSize{static_cast<int32_t>(packed & 0xffffffffu),
                     static_cast<int32_t>(packed >> 32)};
}

void PreviewSurface::SetClientSize(int32_t width, int32_t height) {
  m_clientSize.store(PackSize(width, height), std::memory_order_release);
}

uint64_t PreviewSurface::PresentCount() const {
  return m_presentCount.load(std::memory_order_acquire);
}

}  // namespace velmora::ui
