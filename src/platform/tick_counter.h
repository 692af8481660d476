// SPDX-License-Identifier: Apache-2.0
// The system's 32-bit millisecond tick: milliseconds since an arbitrary start, wrapping around.
// Differences of two ticks are taken as unsigned 32-bit values.
#pragma once

#include <cstdint>

namespace velmora::platform {

// Current tick. Thread-safe.
uint32_t TickCount();

// Test seam: while a source is installed, TickCount() returns its value. Pass nullptr to go back to
// the real clock. The source must be callable from any thread.
using TickSource = uint32_t (*)();
void SetTickSourceForTesting(TickSource source);

}  // namespace velmora::platform
