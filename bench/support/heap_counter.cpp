// SPDX-License-Identifier: Apache-2.0
#include "heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// The C library's own entry points, which the definitions below forward to.
extern "C" {
// The replacements must call these names: calling malloc from the malloc below would recurse
// without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* block);
}

namespace velmora::bench {
namespace {

// Constant-initialised, so the counts already work for allocations made before any static
// constructor runs.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_base{0};

// Counts the usable size, not the requested one, because Removed can read only that back and the
// two must cancel. A failed exchange reloads peak, so the loop ends once another thread has stored
// a peak at least as high.
void Added(void* block) {
  if (block == nullptr) {
    return;
  }
  const auto size = static_cast<int64_t>(malloc_usable_size(block));
  const int64_t live = g_live.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void Removed(void* block) {
  if (block != nullptr) {
    g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  }
}

bool ValidAlignment(size_t alignment) {
  // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 24 & 23 is 16, so 24 is
  // refused.
  return alignment >= sizeof(void*) && (alignment & (alignment - 1)) == 0;
}

}  // namespace

void StartHeapPeak() {
  // One load feeds both counters, so the rise starts at exactly zero even while other threads
  // allocate.
  const int64_t live = g_live.load(std::memory_order_relaxed);
  g_base.store(live, std::memory_order_relaxed);
  g_peak.store(live, std::memory_order_relaxed);
}

int64_t HeapRiseSinceStart() {
  return g_peak.load(std::memory_order_relaxed) - g_base.load(std::memory_order_relaxed);
}

}  // namespace velmora::bench

using velmora::bench::Added;
using velmora::bench::Removed;
using velmora::bench::ValidAlignment;

extern "C" {

void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  Added(block);
  return block;
}

void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  Added(block);
  return block;
}

void* realloc(void* block, size_t size) {
  // Read first, because the call below may free the old block.
  const int64_t before = block != nullptr ? static_cast<int64_t>(malloc_usable_size(block)) : 0;
  void* moved = __libc_realloc(block, size);
  // A null result for a non-zero size means failure: the old block is still live and stays
  // counted. With size 0, null means it was freed.
  if (moved != nullptr || size == 0) {
    velmora::bench::g_live.fetch_sub(before, std::memory_order_relaxed);
    Added(moved);
  }
  return moved;
}

void free(void* block) {
  // Must come before the release, while the block's size can still be read.
  Removed(block);
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
  void* block = __libc_memalign(alignment, size);
  Added(block);
  return block;
}

void* aligned_alloc(size_t alignment, size_t size) {
  // Counted inside memalign; adding it here too would count the block twice.
  return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (!ValidAlignment(alignment)) {
    return EINVAL;
  }
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) {
    return ENOMEM;
  }
  Added(block);
  *out = block;
  return 0;
}

void* valloc(size_t size) {
  void* block = __libc_valloc(size);
  Added(block);
  return block;
}

void* pvalloc(size_t size) {
  void* block = __libc_pvalloc(size);
  Added(block);
  return block;
}

}  // extern "C"
