// SPDX-License-Identifier: Apache-2.0
// Fuzzes the preview's frame intake and drawing: any frame size, length, corner values and client
// size must be drawn or skipped without reading outside the caller's buffer.
// Input: bytes 0-1 width, 2-3 height (signed, little-endian), 4-5 client width, 6-7 client height,
// 8 flags (bit 0: draw the quad; bit 1: pass a length of half the buffer), then 32 bytes of corner
// floats, then the frame bytes. The length never exceeds the buffer: that is the caller's promise.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "preview/show_video.h"
#include "ui/qt/drawing/preview_surface.h"

namespace {
int16_t ReadInt16(const uint8_t* p) {
  int16_t value = 0;
  std::memcpy(&value, p, sizeof value);
  return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 9 + 32;
  if (size < kHeader) {
    return 0;
  }
  const int32_t width = ReadInt16(data);
  const int32_t height = ReadInt16(data + 2);
  const int32_t clientWidth = ReadInt16(data + 4) % 1024;
  const int32_t clientHeight = ReadInt16(data + 6) % 1024;
  const uint8_t flags = data[8];

  velmora::CShowVideo preview;
  auto surface = std::make_shared<velmora::ui::QtPreviewSurface>(clientWidth, clientHeight, [] {});
  preview.m_targetWindow = surface;
  preview.m_showQuad = flags & 1;
  float corners[8];
  std::memcpy(corners, data + 9, sizeof corners);

  // The frame buffer is exactly the bytes left, so a read past them is caught.
  const std::vector<uint8_t> frame(data + kHeader, data + size);
  const auto available = static_cast<int32_t>(frame.size());
  const int32_t length = (flags & 2) != 0 ? available / 2 : available;
  preview.ReceiveFrame(frame.empty() ? nullptr : frame.data(), width, height, length);
  for (int i = 0; i < 8; ++i) {
    preview.m_quad[i] = corners[i];
  }
  preview.ReceiveFrame(frame.empty() ? nullptr : frame.data(), width, height, available);
  surface->Detach();
  return 0;
}
