// A small host program for the display tests: it loads the library with dlopen, as a host without
// Qt of its own does, and calls photograph in one of a few patterns with the automated operator.
// The test starts it as a child process and judges its exit status, its stdout (written through
// stdio, so fully buffered on a pipe: it reaches the test only if the process ends with a proper
// exit) and its stderr.
//
//   display_host LIBRARY hold main|secondary RUNS_BEFORE OUTPUT
//       RUNS_BEFORE runs that press the shutter, then one the operator holds open; "held" goes to
//       stderr once the preview shows what the operator waits for.
//   display_host LIBRARY twice OUTPUT1 OUTPUT2
//       one run, then "between" on stderr and a wait for one byte on stdin, then a second run;
//       then the library is unloaded.
//   display_host LIBRARY once OUTPUT
//   display_host LIBRARY threads COUNT OUTPUT_PREFIX
//       COUNT runs one after the other, each from a thread of its own.
//
// Exit status: 0 after the pattern ran to its end, 2 for a wrong command line or library.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "automated_operator.h"

namespace {

using Photograph = int32_t (*)(const char* path, int32_t reserved);
using velmora::tools::OperatorAction;
using velmora::tools::OperatorHead;
using velmora::tools::OperatorPlan;

Photograph g_photograph = nullptr;

void Signal(const char* line) {
  // Unbuffered, so that the test sees it while the process runs.
  static_cast<void>(write(STDERR_FILENO, line, std::strlen(line)));
}

const char* Found(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) ? "picture" : "none";
}

void Run(const std::string& path, OperatorHead head, OperatorAction action) {
  OperatorPlan plan;
  plan.head = head;
  plan.action = action;
  plan.timeoutMs = 60000;
  if (action == OperatorAction::kHold) {
    plan.onHeld = [] { Signal("held\n"); };
  }
  velmora::tools::ArmAutomatedOperator(plan);
  g_photograph(path.c_str(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  g_photograph =
      library != nullptr ? reinterpret_cast<Photograph>(dlsym(library, "photograph")) : nullptr;
  if (g_photograph == nullptr) {
    std::fprintf(stderr, "display_host: cannot load %s\n", argv[1]);
    return 2;
  }
  const std::string mode = argv[2];
  if (mode == "hold" && argc == 6) {
    const OperatorHead head =
        std::strcmp(argv[3], "main") == 0 ? OperatorHead::kMain : OperatorHead::kSecondary;
    const int before = std::atoi(argv[4]);
    for (int run = 0; run < before; ++run) {
      Run(argv[5], OperatorHead::kSecondary, OperatorAction::kShutter);
      std::printf("run %d: %s\n", run, Found(argv[5]));
    }
    std::printf("holding a run open\n");
    Run(argv[5], head, OperatorAction::kHold);
    std::printf("the held run returned\n");
    return 0;
  }
  if (mode == "twice" && argc == 5) {
    Run(argv[3], OperatorHead::kSecondary, OperatorAction::kShutter);
    std::printf("first: %s\n", Found(argv[3]));
    Signal("between\n");
    char go = 0;
    if (read(STDIN_FILENO, &go, 1) != 1) {
      return 2;
    }
    Run(argv[4], OperatorHead::kSecondary, OperatorAction::kShutter);
    std::printf("second: %s\n", Found(argv[4]));
    dlclose(library);
    std::printf("unloaded\n");
    return 0;
  }
  if (mode == "once" && argc == 4) {
    Run(argv[3], OperatorHead::kSecondary, OperatorAction::kShutter);
    std::printf("returned: %s\n", Found(argv[3]));
    return 0;
  }
  if (mode == "threads" && argc == 5) {
    const int count = std::atoi(argv[3]);
    for (int run = 0; run < count; ++run) {
      const std::string path = std::string(argv[4]) + std::to_string(run) + ".bmp";
      std::thread worker([&] { Run(path, OperatorHead::kSecondary, OperatorAction::kShutter); });
      worker.join();
      std::printf("thread %d: %s\n", run, Found(path));
    }
    return 0;
  }
  return 2;
}
