// SPDX-License-Identifier: Apache-2.0
// A small Qt host program for the host tests: it loads the library with dlopen and makes Qt
// applications of its own before, between and after the library's runs, as Qt programs that use
// the library do. The automated operator takes each picture. The test judges its exit status and
// its stdout (fully buffered on a pipe: it reaches the test only when the process ends properly).
//
//   qt_host LIBRARY library-then-host OUTPUT
//       a run while no application exists, then an application of the host's, made and destroyed
//   qt_host LIBRARY host-library-host OUTPUT1 OUTPUT2
//       an application of the host's, destroyed; a run; a new application of the host's, with a
//       run inside it
//   qt_host LIBRARY quit-while-open OUTPUT
//       the host's application runs its loop with a main window shown; a run from inside it, held
//       open, and the host's quit() while the dialog is open: the run and then the host's loop
//       must end
//
// Exit status: 0 after the pattern ran to its end, 2 for a wrong command line or library.
#include <dlfcn.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "automated_operator.h"

namespace {

using Photograph = int32_t (*)(const char* path, int32_t reserved);
using velmora::tools::OperatorAction;
using velmora::tools::OperatorHead;
using velmora::tools::OperatorPlan;

Photograph g_photograph = nullptr;

const char* Found(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) ? "picture" : "none";
}

void Run(const std::string& path, OperatorAction action = OperatorAction::kShutter,
         std::function<void()> onHeld = {}) {
  OperatorPlan plan;
  plan.head = OperatorHead::kSecondary;
  plan.action = action;
  plan.timeoutMs = 60000;
  plan.onHeld = std::move(onHeld);
  velmora::tools::ArmAutomatedOperator(plan);
  g_photograph(path.c_str(), 0);
}

// One application of the host's, for the length of `body`.
template <typename Body>
void WithHostApplication(Body&& body) {
  int argc = 1;
  char name[] = "qt_host";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  body(application);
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
    std::fprintf(stderr, "qt_host: cannot load %s\n", argv[1]);
    return 2;
  }
  const std::string mode = argv[2];
  if (mode == "library-then-host" && argc == 4) {
    Run(argv[3]);
    std::printf("run: %s\n", Found(argv[3]));
    WithHostApplication([](QApplication&) { std::printf("host application made\n"); });
    std::printf("host application gone\n");
    return 0;
  }
  if (mode == "host-library-host" && argc == 5) {
    WithHostApplication([](QApplication&) { std::printf("first host application made\n"); });
    Run(argv[3]);
    std::printf("run: %s\n", Found(argv[3]));
    WithHostApplication([&](QApplication&) {
      Run(argv[4]);
      std::printf("run inside the host's application: %s\n", Found(argv[4]));
    });
    std::printf("host application gone\n");
    return 0;
  }
  if (mode == "quit-while-open" && argc == 4) {
    WithHostApplication([&](QApplication& application) {
      QWidget window;  // the host's own main window, which the quit closes as well
      window.setWindowTitle(QStringLiteral("qt_host"));
      window.show();
      QTimer::singleShot(0, &application, [&] {
        // The host's own timer quits while the dialog is open, as a session time-out would.
        Run(argv[3], OperatorAction::kHold,
            [&] { QTimer::singleShot(0, &application, [] { QCoreApplication::quit(); }); });
        std::printf("run returned\n");
      });
      std::printf("exec returned %d\n", application.exec());
    });
    return 0;
  }
  return 2;
}
