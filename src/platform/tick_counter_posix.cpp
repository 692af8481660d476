// SPDX-License-Identifier: Apache-2.0
#include "platform/tick_counter.h"

#include <atomic>
#include <chrono>

namespace velmora::platform {
namespace {
std::atomic<TickSource> g_tickSource{nullptr};
}  // namespace

uint32_t TickCount() {
  // Loaded once, so a concurrent reset cannot null it before the call.
  if (TickSource source = g_tickSource.load(std::memory_order_acquire)) {
    return source();
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // Keeps the low 32 bits: 4294967297 ms gives 1.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void SetTickSourceForTesting(TickSource source) {
  // Pairs with TickCount's acquire load: data written before installing is visible to the source.
  g_tickSource.store(source, std::memory_order_release);
}

}  // namespace velmora::platform
