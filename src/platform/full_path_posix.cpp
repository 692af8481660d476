// SPDX-License-Identifier: Apache-2.0
#include "platform/full_path.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/text_conversion.h"

namespace velmora::platform {

// Puts the current directory before a relative path as plain text, so "." and ".." components
// stay.
std::u16string FullPath(const std::u16string& path) noexcept {
  try {
    if (path.empty() || path.front() == u'/') {
      return path;
    }
    std::string directory(256, '\0');
    // ERANGE means the buffer is too small: it doubles from 256 bytes, and 2 MiB is the last size
    // tried.
    while (getcwd(directory.data(), directory.size()) == nullptr) {
      if (errno != ERANGE || directory.size() > (1u << 20)) {
        return path;
      }
      directory.resize(directory.size() * 2);
    }
    // Drops the unused zeros after getcwd's terminator.
    directory.resize(directory.find('\0'));
    std::u16string full = SystemCodePageToWide(directory);
    if (full.empty()) {
      return path;
    }
    // The root already ends in a slash, so "a.bmp" there becomes "/a.bmp".
    if (full.back() != u'/') {
      full.push_back(u'/');
    }
    return full + path;
  } catch (...) {
    return path;
  }
}

}  // namespace velmora::platform
