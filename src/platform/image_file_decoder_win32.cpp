// SPDX-License-Identifier: Apache-2.0
#include "platform/image_file_decoder.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/image_encoder.h"

namespace velmora::platform {

// Reads the whole file into memory, lets DecodeImage decode the bytes and returns an image that
// owns its pixels. The pixel count is multiplied in 64 bits, and a picture over the limit gets the
// same message as a failed decode.
cv::Mat DecodeImageFile(const std::string& path, int64_t maxPixels, std::string& error) noexcept {
  try {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    DecodedImage decoded;
    if (file.bad() || !DecodeImage(bytes.data(), bytes.size(), decoded) ||
        int64_t{decoded.width} * decoded.height > maxPixels) {
      error = "cannot read an image from '" + path + "'";
      return {};
    }
    // The inner Mat only borrows decoded.pixels, which ends with this function, so the clone must
    // be what is returned.
    return cv::Mat(static_cast<int>(decoded.height), static_cast<int>(decoded.width), CV_8UC3,
                   decoded.pixels.data())
        .clone();
  } catch (const std::exception&) {  // cv::Exception and std::bad_alloc included
    try {
      error = "cannot read an image from '" + path + "'";
    } catch (...) {
    }
    return {};
  }
}

}  // namespace velmora::platform
