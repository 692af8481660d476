// SPDX-License-Identifier: Apache-2.0
// The tick on Windows: GetTickCount, the system's own wrapping 32-bit millisecond count.
#include "platform/tick_counter.h"

#include <windows.h>

#include <atomic>

namespace velmora::platform {
namespace {
std::atomic<TickSource> g_tickSource{nullptr};
}  // namespace

uint32_t TickCount() {
  if (TickSource source = g_tickSource.load(std::memory_order_acquire)) {
    return source();
  }
  return static_cast<uint32_t>(::GetTickCount());
}

void SetTickSourceForTesting(TickSource source) {
  g_tickSource.store(source, std::memory_order_release);
}

}  // namespace velmora::platform
