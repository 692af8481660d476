// SPDX-License-Identifier: Apache-2.0
// Fuzzes the decoding of captured buffers: camera bytes come from outside and must never crash the
// delivery thread or be delivered half-decoded.
// Input: byte 0 picks the format (even: MJPG, odd: YUYV), bytes 1 and 2 give width and height
// (1 to 256 each), byte 3 pads YUYV rows; the rest is the captured buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/frame_interfaces.h"
#include "video_device/frame_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) {
    return 0;
  }
  const bool mjpg = data[0] % 2 == 0;
  const int32_t width = data[1] + 1;
  const int32_t height = data[2] + 1;
  const int32_t padding = data[3] % 16;
  const uint8_t* buffer = data + 4;
  const size_t bytes = size - 4;

  std::vector<uint8_t> frame(velmora::FrameBytes(width, height) + 1, 0xA5);
  const uint8_t guard = frame.back();
  if (mjpg) {
    static velmora::FrameDecoder decoder;  // one decoder across inputs, as on a delivery thread
    decoder.DecodeMjpg(buffer, bytes, width, height, frame.data());
  } else {
    velmora::FrameDecoder::DecodeYuyv(buffer, bytes, width, height, width * 2 + padding,
                                      frame.data());
  }
  // Nothing may be written past the frame.
  if (frame.back() != guard) {
    __builtin_trap();
  }
  return 0;
}
