// SPDX-License-Identifier: Apache-2.0
// The process environment, read where the system keeps it.
//
// On Windows the C runtime's getenv reads a copy of the environment taken when the runtime
// started, so a variable that the host sets later (SetEnvironmentVariableW) is missed there; this
// reads the process environment itself.
//
// Threads: any thread. Like every reader of the environment, not safe against a concurrent
// setenv on POSIX systems.
#pragma once

#include <optional>
#include <string>

namespace velmora::platform {

// The value of the variable `name` (ASCII), as narrow text in the system's code set (on Windows
// the ANSI code page, the encoding narrow file names have there; a value it cannot hold comes as
// UTF-8); nothing when the variable is unset. An empty value is an empty string.
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace velmora::platform
