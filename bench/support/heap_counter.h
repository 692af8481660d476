// SPDX-License-Identifier: Apache-2.0
// The process's live heap bytes, counted by a malloc family of this benchmark's own that forwards
// to the C library's and adds up the usable size of every block it hands out and takes back. Link
// it (velmora::bench_heap_counter) into a benchmark executable only: the definitions replace
// malloc, free and their relatives for the whole process, libraries included.
//
// Threads: any thread; the counters are atomics.
#pragma once

#include <cstdint>

namespace velmora::bench {

// Starts a measurement: the peak is reset to the bytes live now.
void StartHeapPeak();

// The largest number of bytes that were live at once since StartHeapPeak, less those live at
// StartHeapPeak: how far the heap rose above its starting point.
int64_t HeapRiseSinceStart();

}  // namespace velmora::bench
