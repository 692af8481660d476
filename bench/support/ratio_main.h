// SPDX-License-Identifier: Apache-2.0
// Runs a benchmark binary's registered benchmarks and prints, for each named pair, a line
//   <name>: N.NNx
// from the median real times per iteration of the measured benchmark and of its reference, both
// measured in the same run (see RatioLine::speedup for the direction). Benchmarks should be
// registered with ->Repetitions(n) so medians exist; their repetitions run randomly interleaved.
#pragma once

#include <string>
#include <vector>

namespace velmora::bench {

struct RatioLine {
  std::string name;  // printed name, e.g. "save_photo_vs_parts"
  // Benchmark names: the function's, followed for a benchmark with arguments by "/" and its
  // arguments ("BM_Copy/1600/1200").
  std::string measured;   // the code under test
  std::string reference;  // the reference
  // false: prints measured / reference (a cost; "at most 1.15x"). true: prints reference /
  // measured, how many times faster the code under test is ("20x or faster").
  bool speedup = false;
};

// Extra lines printed after the ratios, e.g. absolute medians; `value` is filled from a benchmark's
// median real time in the unit given.
struct MedianLine {
  std::string label;
  std::string benchmark;
};

int RunAndPrintRatios(int argc, char** argv, const std::vector<RatioLine>& ratios,
                      const std::vector<MedianLine>& medians = {});

}  // namespace velmora::bench
