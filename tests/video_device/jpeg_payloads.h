// SPDX-License-Identifier: Apache-2.0
// JPEG payloads for the camera backends' tests: pictures coded as UVC cameras send them.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <vector>

namespace velmora::testing {

// A BGR picture (rows of width × 3 bytes, no padding): the top half `top`, the bottom half
// `bottom`, with a little texture so that JPEG has something to code.
std::vector<uint8_t> TwoToneBgr(int width, int height, const uint8_t top[3],
                                const uint8_t bottom[3]);

// The picture as a baseline JPEG (4:2:2, standard Huffman tables), as UVC cameras send.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& bgr, int width, int height);

// The same JPEG without its DHT segments, as many UVC cameras send MJPG frames.
std::vector<uint8_t> StripHuffmanTables(const std::vector<uint8_t>& jpeg);

}  // namespace velmora::testing
