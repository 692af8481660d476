// SPDX-License-Identifier: Apache-2.0
// The threads of the test process, for the suites that check that no thread outlives its owner.
#pragma once

#include <chrono>

namespace velmora::testing {

// Number of threads of this process. The first call starts and joins one thread and waits until
// the system no longer lists it, so that helper threads a runtime starts along with the process's
// first thread (the thread sanitizer's) are counted from then on.
int ThreadCount();

// ThreadCount() to compare with later (the same number; the name says why it is taken).
int ThreadBaseline();

// Whether the process is back to `count` threads within `timeout`. A joined thread can stay listed
// for a moment: the system wakes the joiner before it takes the thread off its list.
bool ThreadCountReturnsTo(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace velmora::testing
