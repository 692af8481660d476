// SPDX-License-Identifier: Apache-2.0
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
//   display_host LIBRARY closed-stderr OUTPUT
//       once, with descriptor 2 closed first (the result still goes to stdout).
//   display_host LIBRARY at-exit OUTPUT1 OUTPUT2
//       an exit handler registered first, then one run to OUTPUT1; the handler, run as main
//       returns, calls photograph for OUTPUT2.
//   display_host LIBRARY fork exit|photograph OUTPUT1 OUTPUT2 OUTPUT3
//       one run, then fork(): the child only exits, or calls photograph for OUTPUT2 and exits
//       (it is killed after 60 s); the parent waits for it, says how it ended, and runs once more.
//   display_host LIBRARY descriptor-limit N OUTPUT
//       once, with the descriptor limit (RLIMIT_NOFILE) set to N first.
//   display_host LIBRARY fail-allocation N OUTPUT
//       once, with the N-th allocation from the call on made to fail by the allocator interposer
//       (failing_allocator.c) that LD_PRELOAD loaded; 0 only counts them.
//   display_host LIBRARY relative FIRST_DIRECTORY SECOND_DIRECTORY NAME
//       once, to the relative NAME while FIRST_DIRECTORY is current; the current directory changes
//       to SECOND_DIRECTORY just before the shutter is pressed.
//
// Exit status: 0 after the pattern ran to its end, 2 for a wrong command line or library.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

void Run(const std::string& path, OperatorHead head, OperatorAction action,
         std::function<void()> beforeShutter = {}) {
  OperatorPlan plan;
  plan.head = head;
  plan.action = action;
  plan.timeoutMs = 60000;
  if (action == OperatorAction::kHold) {
    plan.onHeld = [] { Signal("held\n"); };
  }
  plan.beforeShutter = std::move(beforeShutter);
  velmora::tools::ArmAutomatedOperator(plan);
  g_photograph(path.c_str(), 0);
}

std::string g_atExitOutput;

void PhotographAtExit() {
  Run(g_atExitOutput, OperatorHead::kSecondary, OperatorAction::kShutter);
  std::printf("at exit: %s\n", Found(g_atExitOutput));
}

std::string Described(int status) {
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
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
  if (mode == "closed-stderr" && argc == 4) {
    close(STDERR_FILENO);
    Run(argv[3], OperatorHead::kSecondary, OperatorAction::kShutter);
    std::printf("returned: %s\n", Found(argv[3]));
    return 0;
  }
  if (mode == "at-exit" && argc == 5) {
    g_atExitOutput = argv[4];
    std::atexit(&PhotographAtExit);
    Run(argv[3], OperatorHead::kSecondary, OperatorAction::kShutter);
    std::printf("returned: %s\n", Found(argv[3]));
    return 0;
  }
  if (mode == "fork" && argc == 7) {
    const bool childPhotographs = std::strcmp(argv[3], "photograph") == 0;
    Run(argv[4], OperatorHead::kSecondary, OperatorAction::kShutter);
    std::printf("parent: %s\n", Found(argv[4]));
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      alarm(60);
      if (childPhotographs) {
        Run(argv[5], OperatorHead::kSecondary, OperatorAction::kShutter);
        std::printf("child: %s\n", Found(argv[5]));
      }
      std::exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
      return 2;
    }
    std::printf("child ended: %s\n", Described(status).c_str());
    Run(argv[6], OperatorHead::kSecondary, OperatorAction::kShutter);
    std::printf("parent again: %s\n", Found(argv[6]));
    return 0;
  }
  if (mode == "descriptor-limit" && argc == 5) {
    const rlimit limit = {static_cast<rlim_t>(std::atoi(argv[3])),
                          static_cast<rlim_t>(std::atoi(argv[3]))};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return 2;
    }
    Run(argv[4], OperatorHead::kSecondary, OperatorAction::kShutter);
    std::printf("returned: %s\n", Found(argv[4]));
    return 0;
  }
  if (mode == "fail-allocation" && argc == 5) {
    using Arm = void (*)(long n);
    const auto arm = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "velmora_fail_allocation"));
    if (arm == nullptr) {
      return 2;
    }
    const std::string path = argv[4];
    // Armed after the plan is: the sweep is over the library's run, not the operator's set-up.
    OperatorPlan plan;
    plan.head = OperatorHead::kSecondary;
    plan.timeoutMs = 5000;  // a run that a failure left without a picture closes soon
    velmora::tools::ArmAutomatedOperator(plan);
    arm(std::atol(argv[3]));
    g_photograph(path.c_str(), 0);
    std::printf("returned\n");
    return 0;
  }
  if (mode == "relative" && argc == 6) {
    if (chdir(argv[3]) != 0) {
      return 2;
    }
    const std::string second = argv[4];
    Run(argv[5], OperatorHead::kSecondary, OperatorAction::kShutter,
        [second] { static_cast<void>(chdir(second.c_str())); });
    std::printf("first: %s\n", Found(std::string(argv[3]) + "/" + argv[5]));
    std::printf("second: %s\n", Found(second + "/" + argv[5]));
    return 0;
  }
  return 2;
}
