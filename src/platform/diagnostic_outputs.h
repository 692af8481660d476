// SPDX-License-Identifier: Apache-2.0
// The system's part of the library's diagnostic outputs (core/diagnostics.h): its debug output
// channel, where it has one, and the local time for the log's timestamps.
//
// Threads: any thread; the functions share nothing between calls.
#pragma once

#include "core/diagnostics.h"

namespace velmora::platform {

// The hooks for SetDiagnosticPlatform: on Windows the line goes to OutputDebugStringW (as UTF-16),
// on Linux there is no such channel (standard error is it).
DiagnosticPlatform DiagnosticOutputs() noexcept;

}  // namespace velmora::platform
