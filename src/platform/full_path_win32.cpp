// SPDX-License-Identifier: Apache-2.0
#include "platform/full_path.h"

#include <windows.h>

#include <string>

namespace velmora::platform {

// Has GetFullPathNameW form the full path, enlarging the buffer as needed and falling back to the
// input on failure.
std::u16string FullPath(const std::u16string& path) noexcept {
  try {
    if (path.empty()) {
      return path;
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(path.c_str());
    std::u16string full(MAX_PATH, u'\0');
    // Another thread may change the current directory between calls, so the size just reported can
    // be too small again.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const DWORD length = GetFullPathNameW(wide, static_cast<DWORD>(full.size()),
                                            reinterpret_cast<wchar_t*>(full.data()), nullptr);
      if (length == 0) {
        return path;
      }
      // On success the length leaves out the terminator, so equality never means a fit.
      if (length < full.size()) {
        full.resize(length);
        return full;
      }
      full.resize(length);  // the size it needs, terminator included
    }
    return path;
  } catch (...) {
    return path;
  }
}

}  // namespace velmora::platform
