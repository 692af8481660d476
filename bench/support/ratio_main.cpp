#include "ratio_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace velmora::bench {
namespace {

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

int RunAndPrintRatios(int argc, char** argv, const std::vector<RatioLine>& ratios,
                      const std::vector<MedianLine>& medians) {
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) {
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
