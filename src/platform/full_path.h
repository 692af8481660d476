// SPDX-License-Identifier: Apache-2.0
// The full form of a file path, taken when a call receives the path: a relative path names a file
// in the directory that is current at that moment, whatever the process's current directory is
// when the file is finally written.
//
// Threads: any thread. Reads the process's current directory, which any thread may change; the
// answer is the directory at the moment of the call.
#pragma once

#include <string>

namespace velmora::platform {

// `path` as a full path: an empty path, and one that is already full, come back unchanged; a
// relative one is joined to the current directory (on Windows as GetFullPathNameW forms it, which
// also resolves "." and ".." and a drive-relative path). When the current directory cannot be
// found, or memory runs out, the path comes back unchanged. Never throws.
std::u16string FullPath(const std::u16string& path) noexcept;

}  // namespace velmora::platform
