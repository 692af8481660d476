// OpenCV's image operations, run on the calling thread only.
//
// OpenCV splits an operation on a large image over the worker pool of its threading library: a
// process-wide pool that the first such operation starts and that stays (and keeps the threading
// library mapped) after this library is unloaded. The library's image operations run instead
// inside RunSerially, a region that OpenCV takes for an operation already in parallel: it runs the
// operations nested in it serially on the calling thread, with the same results. No setting of the
// process changes (neither cv::setNumThreads nor the parallel back end), so a host that uses OpenCV
// itself keeps its own; the one effect on it is that an operation it starts on another thread
// while one of the library's runs is not split either. OpenCV reads one flag for "a region is
// running", shared by all threads: regions of the library on several threads at once nest, and
// each one runs serially.
//
// Threads: any thread. Exceptions of `operation` pass through to the caller.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <utility>

namespace velmora::imaging {

template <typename Operation>
void RunSerially(Operation&& operation) {
  // One stripe: OpenCV runs it on this thread, with its nesting flag set for the duration.
  cv::parallel_for_(cv::Range(0, 1), [&operation](const cv::Range&) { operation(); });
}

}  // namespace velmora::imaging
