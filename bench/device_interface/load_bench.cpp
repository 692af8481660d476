// SPDX-License-Identifier: Apache-2.0
// Ratios printed by this benchmark, each from one run:
//   load_vs_toolkit      process start to the capture dialog's first camera frame on screen, for a
//                        host that loads libvelmora.so and calls photograph (simulated camera,
//                        offscreen platform) / process start to the first paint of a Qt Widgets
//                        program that shows a dialog of the same size with the same controls and
//                        is linked with OpenCV's imgproc and TurboJPEG (median times)
//   load_rss_vs_toolkit  the two processes' resident memory at those moments (medians)
// Each measurement starts a fresh process (load_probe_library, load_probe_toolkit) and times it
// from before its spawn until it reports; both run once before the timing, so that the libraries
// come from the page cache for both alike. The benchmarks run randomly interleaved.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "build_tree_path.h"
#include "ratio_main.h"

extern char** environ;

namespace {

// The environment of this process, with the simulated camera and, unless one is chosen, Qt's
// offscreen platform.
std::vector<std::string> ProbeEnvironment() {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "VELMORA_CAMERA=", 15) != 0) {
      variables.emplace_back(*entry);
    }
  }
  variables.emplace_back("VELMORA_CAMERA=simulated");
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    variables.emplace_back("QT_QPA_PLATFORM=offscreen");
  }
  return variables;
}

struct ProbeResult {
  bool ok = false;
  double seconds = 0.0;
  long residentKilobytes = 0;
};

// Starts `arguments` as a process and waits for its report line.
ProbeResult RunProbe(const std::vector<std::string>& arguments) {
  static const std::vector<std::string> environment = ProbeEnvironment();
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment) {
    envp.push_back(const_cast<char*>(variable.c_str()));
  }
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  ProbeResult result;
  if (spawned == 0) {
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
      line += c;
    }
    const auto end = std::chrono::steady_clock::now();
    result.seconds = std::chrono::duration<double>(end - start).count();
    if (line.rfind("frame ", 0) == 0) {
      result.residentKilobytes = std::strtol(line.c_str() + 6, nullptr, 10);
      result.ok = result.residentKilobytes > 0;
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  close(out[0]);
  return result;
}

std::map<std::string, std::vector<long>> g_resident;

void MeasureProbe(benchmark::State& state, const std::string& name,
                  const std::vector<std::string>& arguments) {
  if (!RunProbe(arguments).ok) {  // the first run fills the page cache
    state.SkipWithError("the probe reported no frame");
    return;
  }
  for (auto _ : state) {
    const ProbeResult result = RunProbe(arguments);
    if (!result.ok) {
      state.SkipWithError("the probe reported no frame");
      break;
    }
    state.SetIterationTime(result.seconds);
    g_resident[name].push_back(result.residentKilobytes);
  }
}

void BM_LibraryLoad(benchmark::State& state) {
  MeasureProbe(state, "library",
               {velmora::testing::BuildTreePath(VELMORA_LOAD_PROBE_LIBRARY).string(),
                velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH).string()});
}

void BM_ToolkitStart(benchmark::State& state) {
  MeasureProbe(state, "toolkit",
               {velmora::testing::BuildTreePath(VELMORA_LOAD_PROBE_TOOLKIT).string()});
}

BENCHMARK(BM_LibraryLoad)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(velmora::bench::Repetitions(9))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolkitStart)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(velmora::bench::Repetitions(9))
    ->Unit(benchmark::kMillisecond);

double MedianKilobytes(const std::string& name) {
  std::vector<long> values = g_resident[name];
  if (values.empty()) {
    return -1.0;
  }
  std::sort(values.begin(), values.end());
  return static_cast<double>(values[values.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  int status = velmora::bench::RunAndPrintRatios(
      argc, argv, {{"load_vs_toolkit", "BM_LibraryLoad", "BM_ToolkitStart"}},
      {{"load_to_first_frame", "BM_LibraryLoad"}, {"toolkit_to_first_paint", "BM_ToolkitStart"}});
  const double library = MedianKilobytes("library");
  const double toolkit = MedianKilobytes("toolkit");
  if (library > 0.0 && toolkit > 0.0) {
    std::printf("load_rss_vs_toolkit: %.2fx\n", library / toolkit);
    std::printf("load_rss: %.1f MB median resident, toolkit %.1f MB\n", library / 1024.0,
                toolkit / 1024.0);
  } else {
    std::printf("load_rss_vs_toolkit: not measured\n");
    status = 1;
  }
  return status;
}
