// SPDX-License-Identifier: Apache-2.0
// The name a file gets from the path a host gives. Windows strips the dots and spaces that end the
// last component of a plain path ("photo.jpg." and "photo.jpg " both name photo.jpg); a "\\?\"
// path goes to the file system verbatim and keeps them. Linux uses every byte as given.
//
// Threads: any thread; nothing is shared.
#pragma once

#include <string>
#include <string_view>

namespace velmora::platform {

// `path` with its last component as the file system will store it: on Windows without the dots
// and spaces that end it (the components "." and ".." are left as they are, and a component made
// only of dots and spaces is left empty, so that the result names no file); on Linux unchanged.
// Only the text is looked at, nothing on disk.
std::u16string StoredFileName(std::u16string_view path);

}  // namespace velmora::platform
