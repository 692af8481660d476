// SPDX-License-Identifier: Apache-2.0
// The TIFF writer of both systems, through libtiff (Debian's on Linux, cross-built from Debian's
// source package for Windows, where WIC's TIFF encoder cannot be relied on to compress: Wine's
// ignores the compression it is asked for). The file: LZW with horizontal differencing, strips of
// about 8 KiB, red, green, blue (and alpha) or grey, 8 bits a sample.
//
// Threads: any thread; every call makes and frees its own libtiff state, and libtiff's messages go
// to handlers of the one file being written, never to the process's streams.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image_encoder.h"

namespace velmora::platform {

// Encodes a picture whose arguments EncodeImage has checked (1, 3 or 4 channels, blue, green, red
// order). May throw std::bad_alloc.
EncodeStatus EncodeTiff(const PixelView& picture, std::vector<uint8_t>& encoded);

}  // namespace velmora::platform
