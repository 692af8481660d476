// SPDX-License-Identifier: Apache-2.0
#include "platform/diagnostic_outputs.h"

#include <time.h>

#include <string>

namespace velmora::platform {
namespace {

// Formats the current local time for the log as text; a failed conversion or an exception gives an
// empty string.
std::string LocalTimestamp() noexcept {
  try {
    const time_t now = time(nullptr);
    struct tm local {};
    char text[32];
    // localtime_r fills this call's own struct, so concurrent calls share no buffer.
    if (localtime_r(&now, &local) == nullptr ||
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
      return {};
    }
    return text;
  } catch (...) {
    return {};
  }
}

}  // namespace

DiagnosticPlatform DiagnosticOutputs() noexcept {
  DiagnosticPlatform platform;
  // No debugOutput hook is set here.
  platform.localTimestamp = &LocalTimestamp;
  return platform;
}

}  // namespace velmora::platform
