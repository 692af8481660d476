// SPDX-License-Identifier: Apache-2.0
#include "ratio_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace velmora::bench {
namespace {

constexpr int kBriefRepetitions = 3;
constexpr double kBriefMinTime = 0.01;

// Console output as usual, and every run's real time per iteration kept by benchmark name.
class CollectingReporter : public ::benchmark::ConsoleReporter {
 public:
  // Plain text: the ratio lines that follow must not start with a colour code.
  CollectingReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // Keyed by the function's name and, for a benchmark with arguments, its arguments:
        // "BM_Copy" or "BM_Copy/1600/1200".
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) {
          name += "/" + run.run_name.args;
        }
        m_times[name].push_back(run.GetAdjustedRealTime() *
                                ::benchmark::GetTimeUnitMultiplier(::benchmark::kSecond) /
                                ::benchmark::GetTimeUnitMultiplier(run.time_unit));
      }
    }
  }

  // Median seconds per iteration, or a negative value when the benchmark did not run.
  double MedianSeconds(const std::string& name) const {
    auto it = m_times.find(name);
    if (it == m_times.end() || it->second.empty()) {
      return -1.0;
    }
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  }

 private:
  std::map<std::string, std::vector<double>> m_times;
};

}  // namespace

bool BriefRun() {
  const char* value = std::getenv("VELMORA_BENCH_BRIEF");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

int Repetitions(int full) {
  return BriefRun() ? std::min(full, kBriefRepetitions) : full;
}

double MinTime(double full, double brief) {
  return BriefRun() ? std::min(full, brief) : full;
}

int RunAndPrintRatios(int argc, char** argv, const std::vector<RatioLine>& ratios,
                      const std::vector<MedianLine>& medians) {
  // Repetitions run randomly interleaved, so that a change in the machine's load falls on measured
  // and reference alike. A brief run also shortens the benchmarks that set no repetitions or
  // minimum time of their own. Flags given on the command line come after these and win.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char briefRepetitions[] = "--benchmark_repetitions=3";
  char briefMinTime[] = "--benchmark_min_time=0.01";
  std::vector<char*> arguments;
  arguments.reserve(static_cast<size_t>(argc) + 4);
  arguments.push_back(argc > 0 ? argv[0] : interleave);
  arguments.push_back(interleave);
  if (BriefRun()) {
    std::printf("brief run: %d repetitions of at least %g s each\n", kBriefRepetitions,
                kBriefMinTime);
    arguments.push_back(briefRepetitions);
    arguments.push_back(briefMinTime);
  }
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(argv[i]);
  }
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  ::benchmark::Initialize(&count, arguments.data());
  if (::benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
    return 1;
  }
  CollectingReporter reporter;
  ::benchmark::RunSpecifiedBenchmarks(&reporter);
  ::benchmark::Shutdown();

  int status = 0;
  for (const RatioLine& line : ratios) {
    const double measured = reporter.MedianSeconds(line.measured);
    const double reference = reporter.MedianSeconds(line.reference);
    if (measured <= 0.0 || reference <= 0.0) {
      std::printf("%s: not measured\n", line.name.c_str());
      status = 1;
      continue;
    }
    std::printf("%s: %.2fx\n", line.name.c_str(),
                line.speedup ? reference / measured : measured / reference);
  }
  for (const MedianLine& line : medians) {
    const double seconds = reporter.MedianSeconds(line.benchmark);
    if (seconds > 0.0) {
      std::printf("%s: %.3f ms median\n", line.label.c_str(), seconds * 1e3);
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace velmora::bench
