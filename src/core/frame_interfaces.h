// SPDX-License-Identifier: Apache-2.0
// The two interfaces that carry everything between the camera side and the rest of the library:
// frames (IStreamReciver) and coded events (IEventListener), with the frame layout and the event
// records they share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Event codes, compared for equality only.
// EVT_RECT_DETECTED: payload = const float[8] corners (x0, y0, ... x3, y3), extra = const float*
//   angle. Sent by the edge detector from its worker thread after every run.
// EVT_PHOTO_CAPTURED: payload = const FrameInfo*, extra = const std::u16string* output path.
//   Sent by the video object inside TakeSnapshot, before TakeSnapshot returns.
inline constexpr uint32_t EVT_RECT_DETECTED = 0x80004;
inline constexpr uint32_t EVT_PHOTO_CAPTURED = 0x80005;

// Frame layout shared by every frame, streamed or snapshot: 3 bytes per pixel in blue, green, red
// order, top row first, each row padded to a multiple of 4 bytes.
inline constexpr int32_t kFrameBytesPerPixel = 3;

// Row stride in bytes of a frame of `width` pixels; 0 for a width that is not positive or whose
// stride would not fit in 32 bits.
constexpr int32_t FrameStride(int32_t width) {
  if (width <= 0 || width > (INT32_MAX - 3) / kFrameBytesPerPixel) {
    return 0;
  }
  return (width * kFrameBytesPerPixel + 3) & ~3;
}

// Byte size of a whole frame (stride × height), or 0 when either side is not positive.
constexpr size_t FrameBytes(int32_t width, int32_t height) {
  if (height <= 0) {
    return 0;
  }
  return static_cast<size_t>(FrameStride(width)) * static_cast<size_t>(height);
}

// The snapshot record of EVT_PHOTO_CAPTURED. It and its pixels belong to the video object and are
// valid only during the OnEvent call.
struct FrameInfo {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t aux = 0;  // filled by the video object; never read by the library
  const uint8_t* pixels = nullptr;
};

// Receives every frame of the running head. Called on the video object's delivery thread; the
// buffer belongs to the caller and is valid only during the call. Implementers return 0 always.
class IStreamReciver {
 public:
  virtual int32_t ReceiveFrame(const uint8_t* data, int32_t width, int32_t height,
                               int32_t length) = 0;

 protected:
  // Implementers are destroyed through their own type, never through the interface.
  ~IStreamReciver() = default;
};

// Receives coded events; see the event codes above for the threads that call it.
class IEventListener {
 public:
  virtual int32_t OnEvent(uint32_t code, const void* payload, const void* extra) = 0;

 protected:
  ~IEventListener() = default;
};

}  // namespace velmora
