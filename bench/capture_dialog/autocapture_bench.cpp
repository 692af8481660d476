// SPDX-License-Identifier: Apache-2.0
// Ratio printed by this benchmark (median time of the first over the second, one run):
//   autocapture_overhead  the dialog's OnEvent for one EVT_RECT_DETECTED report with the hands-free
//                         watch counting (its lock, the tick and the stillness check on top) / the
//                         same OnEvent with the watch off (recording the box for the capture and
//                         the preview, as every report does)
// Each benchmark's time is that of one report; the check's own cost is the difference. The corners
// jitter by up to 3 pixels from report to report, as the detector's do on a still page, so the
// watch keeps counting. The dialog has no window here: the step a counting report posts to the GUI
// thread is dropped at once, so the queued event of a real run is not in either figure.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "capture_dialog/main_form.h"
#include "ratio_main.h"

namespace velmora {
namespace {

std::vector<std::array<float, 8>> JitteredReports() {
  std::vector<std::array<float, 8>> reports;
  for (int i = 0; i < 64; ++i) {
    const float dx = static_cast<float>(i % 7) - 3.0f;
    const float dy = static_cast<float>(i % 5) - 2.0f;
    reports.push_back(
        {411 + dx, 212 + dy, 1203 + dx, 296 + dy, 1190 + dx, 1002 + dy, 398 + dx, 918 + dy});
  }
  return reports;
}

void Report(benchmark::State& state, bool watching) {
  CMainForm form;
  if (watching) {
    // An hour: the count runs through the whole benchmark without coming due.
    form.m_stillness.Start(3600000, 1600, 1200);
  }
  const std::vector<std::array<float, 8>> reports = JitteredReports();
  const float angle = -7.0f;
  size_t next = 0;
  for (auto _ : state) {
    form.OnEvent(EVT_RECT_DETECTED, reports[next].data(), &angle);
    next = (next + 1) % reports.size();
  }
  if (watching && !form.m_stillness.Watching()) {
    state.SkipWithError("the watch stopped counting");
  }
}

void BM_ReportWatching(benchmark::State& state) {
  Report(state, true);
}

void BM_ReportNotWatching(benchmark::State& state) {
  Report(state, false);
}

BENCHMARK(BM_ReportWatching)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(velmora::bench::Repetitions(9));
BENCHMARK(BM_ReportNotWatching)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(velmora::bench::Repetitions(9));

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  return velmora::bench::RunAndPrintRatios(
      argc, argv, {{"autocapture_overhead", "BM_ReportWatching", "BM_ReportNotWatching"}});
}
