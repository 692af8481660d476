// Helpers of the V4L2 backend's tests: JPEG and YUYV payloads, with what every camera test uses
// (camera_test_support.h).
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "camera_test_support.h"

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
