// SPDX-License-Identifier: Apache-2.0
// The name Windows stores: the system's path conversion strips the dots and spaces that end a
// plain path's last component before the file system sees the name. The stripping is done here on
// the text rather than through GetFullPathNameW, which would also make a relative path absolute
// against the current directory of the moment and collapse "." and ".." components: only the
// last component's end changes.
#include "platform/file_name.h"

namespace velmora::platform {

std::u16string StoredFileName(std::u16string_view path) {
  std::u16string stored(path);
  if (stored.rfind(u"\\\\?\\", 0) == 0) {
    return stored;  // verbatim: the system strips nothing
  }
  const size_t separator = stored.find_last_of(u"\\/");
  size_t nameStart = separator == std::u16string::npos ? 0 : separator + 1;
  if (nameStart == 0 && stored.size() >= 2 && stored[1] == u':') {
    nameStart = 2;  // "X:name", relative to the drive's current directory
  }
  const std::u16string_view name = std::u16string_view(stored).substr(nameStart);
  if (name == u"." || name == u"..") {
    return stored;
  }
  size_t end = stored.size();
  while (end > nameStart && (stored[end - 1] == u'.' || stored[end - 1] == u' ')) {
    --end;
  }
  stored.resize(end);
  return stored;
}

}  // namespace velmora::platform
