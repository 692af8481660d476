// SPDX-License-Identifier: Apache-2.0
#include "platform/diagnostic_outputs.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/text_conversion.h"

namespace velmora::platform {
namespace {

// Passes log lines to the debugger as UTF-16 and formats the local time, both reached through the
// function pointers that DiagnosticOutputs returns.
void DebugOutput(std::string_view line) noexcept {
  try {
    const std::u16string wide = Utf8ToWide(line);
    // A line that converts to nothing is dropped.
    if (!wide.empty()) {
      ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    }
  } catch (...) {
  }
}

std::string LocalTimestamp() noexcept {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  char text[32];
  // Zero padding fixes the width: 2024-03-07 09:05:02 takes 19 characters and a terminator, within
  // the 32 bytes.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond);
  return text;
}

}  // namespace

DiagnosticPlatform DiagnosticOutputs() noexcept {
  DiagnosticPlatform platform;
  platform.debugOutput = &DebugOutput;
  platform.localTimestamp = &LocalTimestamp;
  return platform;
}

}  // namespace velmora::platform
