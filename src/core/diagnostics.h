// SPDX-License-Identifier: Apache-2.0
// The library's diagnostic lines: every outcome a host would otherwise not see (nothing written, a
// setting read as its default, a camera that did not start) is told in one line that begins
// "velmora: ".
//
// Where a line goes: always to standard error; to the system's debug output when the platform
// layer has registered one (OutputDebugStringW on Windows, which a debugger or a debug-output
// viewer shows for GUI hosts without a console); and, while a log file is set ([diagnostics]
// Log= in velmora.ini), appended to that file with the local time in front. The log never grows
// past kDiagnosticLogLimit bytes: the line that would take it past is written to a new file, after
// the old one has been renamed to "<path>.1" (replacing an older one). A log that cannot be opened
// or written costs one line on standard error, once for each SetDiagnosticLog, and nothing else.
//
// Threads: every function may be called from any thread. One mutex serialises the outputs, so
// lines from several threads neither interleave nor reorder between the outputs; it guards the log
// path, its failure flag and the platform hooks. No file or handle stays open between lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr uintmax_t kDiagnosticLogLimit = 1024 * 1024;

// Writes "velmora: <text>\n" to each of the library's diagnostic outputs. Never throws.
void Diagnose(std::string_view text) noexcept;

// What the platform layer adds to the outputs; a null member is left out (the timestamp then is
// UTC, written with a trailing Z).
struct DiagnosticPlatform {
  // The system's debug output, given the whole line ("velmora: ...\n") as UTF-8.
  void (*debugOutput)(std::string_view line) noexcept = nullptr;
  // The local time now, as "YYYY-MM-DD HH:MM:SS"; empty when it cannot be had.
  std::string (*localTimestamp)() noexcept = nullptr;
};
void SetDiagnosticPlatform(const DiagnosticPlatform& platform) noexcept;

// Appends the lines to `path` from now on (an empty path: no log file).
void SetDiagnosticLog(const std::filesystem::path& path) noexcept;

}  // namespace velmora
