// SPDX-License-Identifier: Apache-2.0
// Linux stores a file under exactly the bytes of its name.
#include "platform/file_name.h"

namespace velmora::platform {

std::u16string StoredFileName(std::u16string_view path) {
  return std::u16string(path);
}

}  // namespace velmora::platform
