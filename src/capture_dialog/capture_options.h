// SPDX-License-Identifier: Apache-2.0
// The capture options file velmora.ini next to the library: how the main head's picture is cut
// (at the standard 800 × 600 working size or at the frame's full size), whether the dialog takes
// the picture by itself once the page is still, the JPEG quality, the head a run opens on, and
// which detector finds the page. Read at every dialog start and never written; TarvoCFG.info keeps
// its own format and meaning beside it.
//
// The file is UTF-8 INI text with three sections:
//   [capture]
//   Resolution=standard|full     (default standard)
//   AutoCapture=<milliseconds>   (default 0: off)
//   JpegQuality=1..100           (default 60)
//   StartHead=secondary|main     (default secondary)
//   [detection]
//   Method=classic|adaptive      (default classic)
//   [diagnostics]
//   Log=<path>                   (default none: the diagnostic lines also go to this file; a
//                                 relative path is taken from the file's own directory)
// Section and key names and the words of the values are matched without regard to ASCII case; ';'
// or '#' at the start of a line or after white space begins a comment that runs to the line's end
// (a value with one right after another character keeps it: Log=C:\a;b); blank lines are skipped;
// white space around names and values is ignored. An unknown key or section, a bad value, a line
// that is neither, or an unreadable file gives the default for what it touches and one problem line
// naming the file, the line and why. A later entry of a key replaces an earlier one.
//
// Threads: every function runs on the calling thread and shares nothing between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/module_directory.h"

namespace velmora {

inline constexpr char16_t kOptionsFileName[] = u"velmora.ini";
// Bytes of the file that are read; a longer file is cut here (with a problem line).
inline constexpr size_t kOptionsReadBytes = 64 * 1024;

enum class CaptureResolution { kStandard, kFull };
// The head a dialog run opens on.
enum class StartHead { kSecondary, kMain };
// Which detector finds the page on the main head: the edge scan with its rectangle fit, or the
// adaptive detector (any desk; a quadrilateral, warped upright at the shutter).
enum class DetectionMethod { kClassic, kAdaptive };

inline constexpr uint32_t kMaxAutoCaptureMs = 3600000;  // one hour
inline constexpr int32_t kDefaultJpegQuality = 60;

struct CaptureOptions {
  CaptureResolution resolution = CaptureResolution::kStandard;
  uint32_t autoCaptureMs = 0;  // 0: off
  int32_t jpegQuality = kDefaultJpegQuality;
  StartHead startHead = StartHead::kSecondary;
  DetectionMethod method = DetectionMethod::kClassic;
};

// Where a value in effect came from: 0 for the default, else the file's line number (from 1).
struct OptionSources {
  int32_t resolutionLine = 0;
  int32_t autoCaptureLine = 0;
  int32_t jpegQualityLine = 0;
  int32_t startHeadLine = 0;
  int32_t methodLine = 0;
};

struct LoadedOptions {
  CaptureOptions options;
  OptionSources sources;
  std::string fileName;               // the file as the problem lines name it (UTF-8)
  bool fileRead = false;              // the file was there and could be read
  std::vector<std::string> problems;  // one line each, "FILE:LINE: why" or "FILE: why"
  std::string diagnosticsLog;         // [diagnostics] Log, as written (UTF-8); empty: none
  int32_t diagnosticsLogLine = 0;     // its line, 0 when there is none
};

// Parses the text of an options file; `fileName` is only used in the problem lines.
LoadedOptions ParseCaptureOptions(std::string_view text, std::string_view fileName);

// Reads velmora.ini in `directory`. A missing file gives the defaults and no problem; a file that
// is there but cannot be read (not a regular file, no permission) gives the defaults and one
// problem line.
LoadedOptions LoadCaptureOptions(const platform::NativePath& directory);

// The log file that [diagnostics] Log names for options read from `directory`: a relative path
// is taken from there; empty for none.
std::filesystem::path DiagnosticsLogPath(const platform::NativePath& directory,
                                         std::string_view log);

// LoadCaptureOptions as a dialog start does it: the diagnostic log set from [diagnostics] Log (or
// none), then each problem line written as a diagnostic line (core/diagnostics.h).
CaptureOptions LoadCaptureOptionsReporting(const platform::NativePath& directory);

// The words of the file for a value: "standard" or "full"; "secondary" or "main"; "classic" or
// "adaptive".
std::string_view ResolutionName(CaptureResolution resolution);
std::string_view StartHeadName(StartHead head);
std::string_view DetectionMethodName(DetectionMethod method);

}  // namespace velmora
