// SPDX-License-Identifier: Apache-2.0
// Runs a benchmark binary's registered benchmarks and prints, for each named pair, a line
//   <name>: N.NNx
// from the median real times per iteration of the measured benchmark and of its reference, both
// measured in the same run (see RatioLine::speedup for the direction). Benchmarks should be
// registered with ->Repetitions(Repetitions(n)) so medians exist; their repetitions run randomly
// interleaved. The targets of the lines live beside each benchmark in <benchmark>.targets, which
// scripts/benchmarks.sh reads (see docs/testing.md).
//
// A brief run (VELMORA_BENCH_BRIEF=1 in the environment, as the test command sets it) cuts every
// benchmark down to a few short repetitions: its figures are rough, enough to show that the
// benchmark still runs and that no ratio is grossly off. Register repetition counts and minimum
// times through Repetitions() and MinTime() so that a brief run can cut them; a benchmark that
// sets neither gets the brief values from the command-line defaults this runner passes.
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

// True when the environment asks for a brief run. Safe to call from static initialisers (the
// BENCHMARK registrations), before main.
bool BriefRun();

// `full` repetitions, or 3 in a brief run (still a median, still interleaved).
int Repetitions(int full);

// `full` seconds of minimum time per repetition, or `brief` seconds (never more than `full`) in a
// brief run. A benchmark whose first iteration of a repetition pays a one-off cost (a buffer's
// first touch) takes a longer `brief`, so that the cost is spread as in the full run.
double MinTime(double full, double brief = 0.01);

int RunAndPrintRatios(int argc, char** argv, const std::vector<RatioLine>& ratios,
                      const std::vector<MedianLine>& medians = {});

}  // namespace velmora::bench
