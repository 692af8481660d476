// SPDX-License-Identifier: Apache-2.0
// Names for the library's own threads, as debuggers, `top -H` and /proc/<pid>/task/*/comm show
// them: every thread the library starts names itself "velmora-<role>" (at most 15 characters).
#pragma once

namespace velmora::platform {

inline constexpr char kThreadNamePrefix[] = "velmora-";

// Names the calling thread. Call it from the thread itself, first thing. Never fails loudly: a
// name the system refuses is left unset.
void NameCurrentThread(const char* name);

}  // namespace velmora::platform
