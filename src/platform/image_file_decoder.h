// SPDX-License-Identifier: Apache-2.0
// Decoding an image file into 8-bit blue, green and red with the system's codecs: on Linux
// OpenCV's codec module, loaded at the first decode (linked, it would bring well over a hundred
// libraries into every host, for a reader only the tools and the simulated camera's page need);
// on Windows, Windows Imaging Component.
//
// Threads: any thread; calls share nothing but the loaded module.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace velmora::platform {

// The picture in the file at `path` (a file name in the system's narrow code set), 8-bit, three
// channels, blue first. A picture of more than `maxPixels` pixels is not returned; callers read
// the size the file's header claims first (core/image_file.h), so that a small file claiming a
// huge picture is never decoded. On failure: an empty image, and `error` says why, starting with
// the path in quotes. Never throws.
cv::Mat DecodeImageFile(const std::string& path, int64_t maxPixels, std::string& error) noexcept;

}  // namespace velmora::platform
