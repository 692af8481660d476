// SPDX-License-Identifier: Apache-2.0
// velmora-photo: a small host for the capture dialog. It loads libvelmora.so the way a host
// program does (dlopen), calls photograph(OUTPUT, 0) once and says whether a picture came of it.
//
//   velmora-photo [--simulate] [--auto [--head main|secondary] [--timeout-ms N]
//                 [--screenshot SHOT.png]] [--library PATH] OUTPUT
//
//   --simulate     use the simulated two-head camera instead of a real one
//   --auto         an automated operator takes the picture: it switches to the main head (or
//                  stays on the secondary one with --head secondary), waits until the preview
//                  shows the document's outline (at most N ms, default 20000) and presses the
//                  shutter; --screenshot saves the window as it looked just before. Without a
//                  display it works on the offscreen platform.
//   --library      the library to load (default: libvelmora.so.0 beside the tool)
//
//   velmora-photo --print-options [--library PATH]
//
//   prints the capture options a dialog started by that library uses (from velmora.ini beside
//   it), each with where it came from, and the file's problems on stderr; takes no picture.
//
// Exit status: 0 when the picture is at OUTPUT, 1 when no file appeared, 2 for a usage error or a
// library that cannot be loaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "automated_operator.h"
#include "capture_dialog/capture_options.h"
#include "command_line.h"
#include "platform/module_directory.h"

namespace {

using Photograph = int32_t (*)(const char* path, int32_t reserved);

struct Options {
  bool simulate = false;
  bool automated = false;
  bool printOptions = false;
  velmora::tools::OperatorPlan plan;
  std::string library = "libvelmora.so.0";
  std::string output;
};

constexpr const char* kTool = "velmora-photo";
constexpr const char* kUsage =
    "usage: velmora-photo [--simulate] [--auto [--head main|secondary] [--timeout-ms N]\n"
    "                     [--screenshot SHOT.png]] [--library PATH] OUTPUT\n"
    "       velmora-photo --print-options [--library PATH]\n"
    "  --simulate       use the simulated two-head camera\n"
    "  --auto           an automated operator takes the picture (on the main head, or on the\n"
    "                   secondary one with --head secondary), or closes the dialog after N ms\n"
    "                   (--timeout-ms, default 20000); --screenshot saves the window first\n"
    "  --library PATH   the library to load (default: libvelmora.so.0 beside the tool)\n"
    "  --print-options  the capture options in effect (velmora.ini) and where each came from\n"
    "  --help, --version\n"
    "Exits 0 when the picture is at OUTPUT, 1 when not, 2 for a wrong command line.\n";

// Fills `options` from the command line; false with `error` naming the argument and why.
bool Parse(int argc, char** argv, Options& options, std::string& error) {
  using velmora::tools::Missing;
  using velmora::tools::Refused;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--simulate") {
      options.simulate = true;
      continue;
    }
    if (arg == "--auto") {
      options.automated = true;
      continue;
    }
    if (arg == "--print-options") {
      options.printOptions = true;
      continue;
    }
    if (arg != "--head" && arg != "--timeout-ms" && arg != "--screenshot" && arg != "--library") {
      if (arg.empty() || arg[0] == '-') {
        error = (arg.empty() ? std::string("''") : arg) + ": unknown argument";
        return false;
      }
      if (!options.output.empty()) {
        error = arg + ": expected one OUTPUT only, and it is " + options.output;
        return false;
      }
      options.output = arg;
      continue;
    }
    if (i + 1 >= argc) {
      error = Missing(arg);
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--head") {
      if (value == "main") {
        options.plan.head = velmora::tools::OperatorHead::kMain;
      } else if (value == "secondary") {
        options.plan.head = velmora::tools::OperatorHead::kSecondary;
      } else {
        error = Refused(arg, value, "main or secondary");
        return false;
      }
    } else if (arg == "--timeout-ms") {
      char* end = nullptr;
      const long parsed = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || parsed <= 0 || parsed > 3600000) {
        error = Refused(arg, value, "milliseconds from 1 to 3600000");
        return false;
      }
      options.plan.timeoutMs = static_cast<int32_t>(parsed);
    } else if (arg == "--screenshot") {
      options.plan.screenshotPath = value;
    } else {
      options.library = value;
    }
  }
  if (options.printOptions) {
    if (!options.output.empty() || options.automated || options.simulate) {
      error = "--print-options: expected no OUTPUT, --auto or --simulate with it";
      return false;
    }
  } else if (options.output.empty()) {
    error = "expected OUTPUT, the path of the picture";
    return false;
  }
  return true;
}

std::string Source(const velmora::LoadedOptions& loaded, int32_t line) {
  return line == 0 ? std::string("default") : loaded.fileName + ":" + std::to_string(line);
}

// The options as a dialog start of the library at `photograph` reads them.
int PrintOptions(const void* photograph) {
  const velmora::platform::NativePath directory =
      velmora::platform::ModuleDirectoryPath(photograph);
  const velmora::LoadedOptions loaded = velmora::LoadCaptureOptions(directory);
  for (const std::string& problem : loaded.problems) {
    std::fprintf(stderr, "velmora: %s\n", problem.c_str());
  }
  std::printf("# %s%s\n", loaded.fileName.c_str(), loaded.fileRead ? "" : " (not read)");
  std::printf("Resolution=%s\t# %s\n",
              std::string(velmora::ResolutionName(loaded.options.resolution)).c_str(),
              Source(loaded, loaded.sources.resolutionLine).c_str());
  std::printf("AutoCapture=%u\t# %s\n", static_cast<unsigned>(loaded.options.autoCaptureMs),
              Source(loaded, loaded.sources.autoCaptureLine).c_str());
  std::printf("JpegQuality=%d\t# %s\n", static_cast<int>(loaded.options.jpegQuality),
              Source(loaded, loaded.sources.jpegQualityLine).c_str());
  std::printf("StartHead=%s\t# %s\n",
              std::string(velmora::StartHeadName(loaded.options.startHead)).c_str(),
              Source(loaded, loaded.sources.startHeadLine).c_str());
  std::printf("Method=%s\t# %s\n",
              std::string(velmora::DetectionMethodName(loaded.options.method)).c_str(),
              Source(loaded, loaded.sources.methodLine).c_str());
  std::printf("Log=%s\t# %s\n", loaded.diagnosticsLog.c_str(),
              Source(loaded, loaded.diagnosticsLogLine).c_str());
  return 0;
}

bool EnvironmentSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered =
          velmora::tools::AnswerHelpOrVersion(argc, argv, kTool, kUsage)) {
    return *answered;
  }
  Options options;
  std::string wrong;
  if (!Parse(argc, argv, options, wrong)) {
    return velmora::tools::UsageError(kTool, wrong, kUsage);
  }
  if (options.simulate) {
    setenv("VELMORA_CAMERA", "simulated", 1);
  }
  if (options.automated && !EnvironmentSet("QT_QPA_PLATFORM") && !EnvironmentSet("DISPLAY") &&
      !EnvironmentSet("WAYLAND_DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VELMORA_ALLOW_HEADLESS_PLATFORM", "1", 1);
  }

  void* library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "velmora-photo: cannot load %s: %s\n", options.library.c_str(), dlerror());
    return 2;
  }
  const auto photograph = reinterpret_cast<Photograph>(dlsym(library, "photograph"));
  if (photograph == nullptr) {
    std::fprintf(stderr, "velmora-photo: %s has no photograph export\n", options.library.c_str());
    dlclose(library);
    return 2;
  }
  if (options.printOptions) {
    const int status = PrintOptions(reinterpret_cast<const void*>(photograph));
    dlclose(library);
    return status;
  }

  // A picture left from an earlier run must not pass for this one's, so a regular file at OUTPUT
  // goes first; anything else there (a device such as /dev/null, a link, a directory) stays.
  std::error_code error;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(options.output, error))) {
    std::filesystem::remove(options.output, error);
  }
  if (options.automated) {
    velmora::tools::ArmAutomatedOperator(options.plan);
  }
  photograph(options.output.c_str(), 0);
  const velmora::tools::OperatorReport report = velmora::tools::LastOperatorReport();
  // Unloading takes the dialog's application and threads with it.
  dlclose(library);

  if (!options.plan.screenshotPath.empty() && !report.screenshotWritten) {
    std::fprintf(stderr, "velmora-photo: could not write the screenshot %s\n",
                 options.plan.screenshotPath.c_str());
  }
  if (std::filesystem::is_regular_file(options.output, error)) {
    std::printf("%s\n", options.output.c_str());
    return 0;
  }
  std::fprintf(stderr, "velmora-photo: no picture was written to %s", options.output.c_str());
  if (!options.automated) {
    std::fprintf(stderr, " (the dialog was closed, or no dialog could be shown)\n");
  } else if (!report.dialogSeen) {
    std::fprintf(stderr,
                 " (no dialog could be shown: no display, and QT_QPA_PLATFORM names no platform "
                 "that starts)\n");
  } else if (report.outcome == velmora::tools::OperatorOutcome::kTimedOut) {
    std::fprintf(stderr, " (the %s did not show within %d ms; is the camera connected?)\n",
                 options.plan.head == velmora::tools::OperatorHead::kMain ? "document's outline"
                                                                          : "live picture",
                 options.plan.timeoutMs);
  } else {
    std::fprintf(stderr, " (the shutter was pressed, but the picture could not be saved)\n");
  }
  return 1;
}
