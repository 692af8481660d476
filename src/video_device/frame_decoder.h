// SPDX-License-Identifier: Apache-2.0
// Turns one captured buffer (MJPG or YUYV) into a frame in the frame layout: top-down BGR, rows
// padded to 4 bytes. A buffer that is truncated, corrupt or of another size is refused whole, so
// nothing half-decoded is ever delivered.
//
// Threads: one decoder belongs to one thread (the delivery thread); it holds a TurboJPEG handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

class FrameDecoder {
 public:
  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // Decodes a JPEG of exactly width × height into `dst` (FrameBytes(width, height) bytes). JPEGs
  // without Huffman tables, as UVC cameras send them, get the standard tables. False for anything
  // that does not decode cleanly.
  bool DecodeMjpg(const uint8_t* data, size_t bytes, int32_t width, int32_t height, uint8_t* dst);

  // Converts packed YUYV 4:2:2 rows of `bytesPerLine` bytes into `dst`. False when the buffer is
  // shorter than the frame.
  static bool DecodeYuyv(const uint8_t* data, size_t bytes, int32_t width, int32_t height,
                         int32_t bytesPerLine, uint8_t* dst);

 private:
  void* m_handle = nullptr;  // tjhandle
};

}  // namespace velmora
