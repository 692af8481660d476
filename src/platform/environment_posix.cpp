// SPDX-License-Identifier: Apache-2.0
#include "platform/environment.h"

#include <cstdlib>

namespace velmora::platform {

// Copies the value getenv finds, so the result outlives later changes to the environment; a null
// name counts as unset.
std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = name != nullptr ? std::getenv(name) : nullptr;
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace velmora::platform
