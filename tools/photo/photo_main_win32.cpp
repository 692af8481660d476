// SPDX-License-Identifier: Apache-2.0
// velmora-photo.exe: a small 32-bit Windows host for the capture dialog. It loads Velmora.dll the
// way a host program does (LoadLibraryW, GetProcAddress), calls photograph(OUTPUT, 0) once with
// its stack pointer checked around the call, and says whether a picture came of it.
//
//   velmora-photo [--simulate] [--auto [--head main|secondary] [--close|--escape]
//                 [--timeout-ms N] [--screenshot SHOT.bmp]] [--library PATH] OUTPUT
//
//   --simulate     use the simulated two-head camera
//   --auto         an automated operator takes the picture from outside the dialog: it switches
//                  to the main head (or stays on the secondary one with --head secondary), waits
//                  until the preview shows the document's outline (at most N ms, default 20000)
//                  and presses the shutter; --close or --escape end the dialog without a picture
//                  instead; --screenshot saves the dialog window as it looked just before, as a
//                  BMP file
//   --library      the DLL to load (default: Velmora.dll beside the program)
//
// OUTPUT is taken as wide text from the command line and handed to photograph in the system's
// ANSI code page, as a narrow host would hold it.
//
// Exit status: 0 when the picture is at OUTPUT, 1 when no file appeared, 2 for a usage error, a
// library that cannot be loaded or a call that left the stack unbalanced.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

#include "command_line.h"
#include "win32_operator.h"

namespace {

struct Options {
  bool simulate = false;
  bool automated = false;
  velmora::tools::OperatorPlan plan;
  std::wstring library;
  std::wstring output;
  bool outputGiven = false;
};

constexpr const char* kTool = "velmora-photo";
constexpr const char* kUsage =
    "usage: velmora-photo [--simulate] [--auto [--head main|secondary] [--close|--escape]\n"
    "                     [--timeout-ms N] [--screenshot SHOT.bmp]] [--library PATH] OUTPUT\n"
    "  --simulate      use the simulated two-head camera\n"
    "  --auto          an automated operator takes the picture (or closes the dialog with\n"
    "                  --close or --escape, or after N ms: --timeout-ms, default 20000)\n"
    "  --library PATH  the DLL to load (default: Velmora.dll beside the program)\n"
    "  --help, --version\n"
    "Exits 0 when the picture is at OUTPUT, 1 when not, 2 for a wrong command line.\n";

std::string ToAnsi(const std::wstring& text);

// Fills `options` from the command line; false with `error` naming the argument and why.
bool Parse(int argc, wchar_t** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == L"--simulate") {
      options.simulate = true;
    } else if (arg == L"--auto") {
      options.automated = true;
    } else if (arg == L"--head" && hasValue) {
      const std::wstring head = argv[++i];
      if (head == L"main") {
        options.plan.head = velmora::tools::OperatorHead::kMain;
      } else if (head == L"secondary") {
        options.plan.head = velmora::tools::OperatorHead::kSecondary;
      } else {
        error = velmora::tools::Refused("--head", ToAnsi(head), "main or secondary");
        return false;
      }
    } else if (arg == L"--close") {
      options.plan.action = velmora::tools::OperatorAction::kClose;
    } else if (arg == L"--escape") {
      options.plan.action = velmora::tools::OperatorAction::kEscape;
    } else if (arg == L"--timeout-ms" && hasValue) {
      wchar_t* end = nullptr;
      const long value = std::wcstol(argv[++i], &end, 10);
      if (end == nullptr || *end != L'\0' || value <= 0 || value > 3600000) {
        error = velmora::tools::Refused("--timeout-ms", ToAnsi(argv[i]),
                                        "milliseconds from 1 to 3600000");
        return false;
      }
      options.plan.timeoutMs = static_cast<int32_t>(value);
    } else if (arg == L"--screenshot" && hasValue) {
      options.plan.screenshotPath = argv[++i];
    } else if (arg == L"--library" && hasValue) {
      options.library = argv[++i];
    } else if (arg == L"--") {
      if (i + 1 != argc - 1 || options.outputGiven) {
        return false;
      }
      options.output = argv[++i];
      options.outputGiven = true;
    } else if ((arg.empty() || arg[0] != L'-') && !options.outputGiven) {
      // An empty OUTPUT is a path too: photograph is called with it.
      options.output = arg;
      options.outputGiven = true;
    } else {
      error = ToAnsi(arg) + ": unknown argument, or an option without its value";
      return false;
    }
  }
  if (!options.outputGiven) {
    error = "expected OUTPUT, the path of the picture";
  }
  return options.outputGiven;
}

std::wstring BesideProgram(const wchar_t* name) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  while ((length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
         path.size()) {
    path.resize(path.size() * 2);
  }
  path.resize(length);
  path.erase(path.find_last_of(L"\\/") + 1);
  return path + name;
}

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size > 0 ? size : 0), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
  return narrow;
}

// Calls photograph(path, 0) as a __stdcall function with no clean-up by the caller; returns its
// result and sets `stackDelta` to ESP after the call minus ESP before the arguments were pushed
// (0 when the callee removed exactly its two arguments).
int32_t CallPhotograph(void* function, const char* path, int32_t& stackDelta) {
#if !defined(__i386__)
  // x64: one calling convention, the caller owns the stack.
  stackDelta = 0;
  return reinterpret_cast<int32_t (*)(const char*, int32_t)>(function)(path, 0);
#else
  int32_t result = 0;
  int32_t delta = 0;
  __asm__ __volatile__(
      "movl %%esp, %%esi\n\t"
      "pushl $0\n\t"
      "pushl %[path]\n\t"
      "call *%[function]\n\t"
      "movl %%esp, %[delta]\n\t"
      "subl %%esi, %[delta]\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), [delta] "=D"(delta)
      : [function] "b"(function), [path] "d"(path)
      : "ecx", "esi", "memory", "cc");
  stackDelta = delta;
  return result;
#endif
}

bool IsFile(const std::wstring& path) {
  if (path.empty()) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (const std::optional<int> answered =
          velmora::tools::AnswerHelpOrVersion(argc, argv, kTool, kUsage)) {
    return *answered;
  }
  Options options;
  std::string error;
  if (!Parse(argc, argv, options, error)) {
    return velmora::tools::UsageError(kTool, error, kUsage);
  }
  if (options.simulate) {
    ::SetEnvironmentVariableW(L"VELMORA_CAMERA", L"simulated");
    _wputenv(L"VELMORA_CAMERA=simulated");
  }
  const std::wstring library =
      options.library.empty() ? BesideProgram(L"Velmora.dll") : options.library;
  HMODULE module = ::LoadLibraryW(library.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "velmora-photo: cannot load %ls (error %lu)\n", library.c_str(),
                 ::GetLastError());
    return 2;
  }
  void* photograph = reinterpret_cast<void*>(::GetProcAddress(module, "photograph"));
  if (photograph == nullptr) {
    std::fprintf(stderr, "velmora-photo: %ls has no photograph export\n", library.c_str());
    ::FreeLibrary(module);
    return 2;
  }

  // A picture left from an earlier run must not pass for this one's.
  if (IsFile(options.output)) {
    ::DeleteFileW(options.output.c_str());
  }
  velmora::tools::AutomatedOperator automatedOperator;
  if (options.automated) {
    automatedOperator.Start(options.plan);
  }
  const std::string narrowPath = ToAnsi(options.output);
  int32_t stackDelta = 0;
  const int32_t result = CallPhotograph(photograph, narrowPath.c_str(), stackDelta);
  const velmora::tools::OperatorReport report = automatedOperator.Finish();
  ::FreeLibrary(module);

  if (!options.plan.screenshotPath.empty() && !report.screenshotWritten) {
    std::fprintf(stderr, "velmora-photo: could not write the screenshot %ls\n",
                 options.plan.screenshotPath.c_str());
  }
  if (result != 0 || stackDelta != 0) {
    std::fprintf(stderr, "velmora-photo: photograph returned %d and moved the stack by %d bytes\n",
                 result, stackDelta);
    return 2;
  }
  if (IsFile(options.output)) {
    std::printf("%ls\n", options.output.c_str());
    return 0;
  }
  std::fprintf(stderr, "velmora-photo: no picture was written to %ls", options.output.c_str());
  if (!options.automated) {
    std::fprintf(stderr, " (the dialog was closed)\n");
  } else if (!report.dialogSeen) {
    std::fprintf(stderr, " (no dialog appeared)\n");
  } else if (report.outcome == velmora::tools::OperatorOutcome::kTimedOut) {
    std::fprintf(stderr, " (the %s did not show within %d ms)\n",
                 options.plan.head == velmora::tools::OperatorHead::kMain ? "document's outline"
                                                                          : "live picture",
                 options.plan.timeoutMs);
  } else if (report.outcome == velmora::tools::OperatorOutcome::kClosed) {
    std::fprintf(stderr, " (the operator closed the dialog)\n");
  } else {
    std::fprintf(stderr, " (the shutter was pressed, but the picture could not be saved)\n");
  }
  return 1;
}
