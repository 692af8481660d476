// SPDX-License-Identifier: Apache-2.0
#include "core/diagnostics.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "core/thread_annotations.h"

namespace velmora {
namespace {

struct DiagnosticState {
  Mutex mutex;
  DiagnosticPlatform platform VELMORA_GUARDED_BY(mutex);
  std::filesystem::path log VELMORA_GUARDED_BY(mutex);  // empty: no log file
  // The failure line for `log` has been written.
  bool logFailed VELMORA_GUARDED_BY(mutex) = false;
};

// Made at the first use, which is the library's load (the platform layer registers itself then),
// so that it outlives the library's objects and is gone, with its mutex, at the library's unload.
DiagnosticState& State() {
  static DiagnosticState state;
  return state;
}

void WriteStandardError(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string UtcTimestamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Appends `entry` to the log, first starting it anew when the entry would take it past the limit.
// False with `why` set when the file cannot be written.
bool AppendToLog(const std::filesystem::path& log, const std::string& entry, std::string& why) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(log, error);
  if (!error && size + entry.size() > kDiagnosticLogLimit) {
    std::filesystem::path previous = log;
    previous += ".1";
    std::filesystem::rename(log, previous, error);
    if (error) {
      why = "cannot rename it to its .1 (" + error.message() + ")";
      return false;
    }
  }
  std::ofstream file(log, std::ios::binary | std::ios::app);
  if (!file) {
    why = std::generic_category().message(errno);
    return false;
  }
  file.write(entry.data(), static_cast<std::streamsize>(entry.size()));
  file.close();
  if (!file) {
    why = "the write failed";
    return false;
  }
  return true;
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

void Diagnose(std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(text.size() + 10);
    line.append("velmora: ").append(text).push_back('\n');
    DiagnosticState& state = State();
    MutexLock lock(state.mutex);
    WriteStandardError(line);
    if (state.platform.debugOutput != nullptr) {
      state.platform.debugOutput(line);
    }
    if (state.log.empty()) {
      return;
    }
    std::string stamp =
        state.platform.localTimestamp != nullptr ? state.platform.localTimestamp() : std::string();
    if (stamp.empty()) {
      stamp = UtcTimestamp();
    }
    std::string why;
    if (!AppendToLog(state.log, stamp + " " + line, why) && !state.logFailed) {
      state.logFailed = true;
      const std::string failure = "velmora: cannot write the log " + PathText(state.log) + ": " +
                                  why + "; its lines go to standard error only\n";
      WriteStandardError(failure);
    }
  } catch (...) {
    // No memory for the line: it is lost, the host goes on.
  }
}

void SetDiagnosticPlatform(const DiagnosticPlatform& platform) noexcept {
  DiagnosticState& state = State();
  MutexLock lock(state.mutex);
  state.platform = platform;
}

void SetDiagnosticLog(const std::filesystem::path& path) noexcept {
  try {
    DiagnosticState& state = State();
    MutexLock lock(state.mutex);
    state.log = path;
    state.logFailed = false;
  } catch (...) {
  }
}

}  // namespace velmora
