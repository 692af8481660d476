// The library's diagnostic lines: every outcome a host would otherwise not see (nothing written, a
// setting read as its default, a camera that did not start) is told in one line that begins
// "velmora: ".
#pragma once

#include <string_view>

namespace velmora {

// Writes "velmora: <text>\n" as one write to the library's diagnostic outputs (standard error).
// Any thread; never throws; lines from several threads do not interleave.
void Diagnose(std::string_view text) noexcept;

}  // namespace velmora
