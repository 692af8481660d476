// SPDX-License-Identifier: Apache-2.0
// OpenCV's image operations, run on the calling thread only.
//
// OpenCV splits an operation on a large image over the worker pool of its threading library: a
// process-wide pool that the first such operation starts and that stays (and keeps the threading
// library mapped) after this library is unloaded. The library's image operations run instead
// inside RunSerially, a region that OpenCV takes for an operation already in parallel: it runs the
// operations nested in it serially on the calling thread, with the same results. No setting of the
// process changes (neither cv::setNumThreads nor the parallel back end), so a host that uses OpenCV
// itself keeps its own; the one effect on it is that an operation it starts on another thread
// while one of the library's runs is not split either.
//
// OpenCV marks "a region is running" with one flag for all threads, not a count: the region that
// set it clears it when it ends, even while another thread still runs inside a region that found
// it set. So the library's regions run one at a time (RegionMutex()); a region nested in one
// on the same thread simply runs. What is left is a host's own parallel OpenCV operation ending
// while one of the library's runs: the library's operations may then use the pool, which the
// host's use of OpenCV has started anyway.
//
// Threads: any thread. The regions of all threads are serialised by RegionMutex(); nothing else is
// shared. Exceptions of `operation` pass through to the caller.
#pragma once

#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

namespace velmora::imaging {

namespace detail {
// Recursive, so that a region nested in one on the same thread simply runs: OpenCV finds its flag
// set and runs the nested operation serially. (A thread-local depth would say the same, but the
// library is loaded at run time, where every thread-local costs each of its threads a block of
// dynamic storage.)
inline std::recursive_mutex& RegionMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
}  // namespace detail

template <typename Operation>
void RunSerially(Operation&& operation) {
  std::lock_guard lock(detail::RegionMutex());
  // One stripe: OpenCV runs it on this thread, with its nesting flag set for the duration.
  cv::parallel_for_(cv::Range(0, 1), [&operation](const cv::Range&) { operation(); });
}

}  // namespace velmora::imaging
