#include "core/diagnostics.h"

#include <cstdio>
#include <string>

namespace velmora {

void Diagnose(std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(text.size() + 10);
    line.append("velmora: ").append(text).push_back('\n');
    // One fwrite under stdio's own stream lock: lines from several threads stay whole.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // No memory for the line: it is lost, the host goes on.
  }
}

}  // namespace velmora
