// SPDX-License-Identifier: Apache-2.0
// The Windows preview's whole drawing path per frame against a plain nearest-neighbour loop, and
// against the StretchBlt path, under Wine:
//   preview_win32_compose_vs_plain_loop: one 1600 × 1200 frame through CShowVideo::ReceiveFrame
//     (GDI canvas, stretch, quadrilateral, message, one BitBlt into a 430 × 502 control of a shown
//     window) against the bare nearest-neighbour loop of the same frame into a 430 × 502 24-bit
//     buffer (grey bars, the view rectangle 0, 89, 430, 411), the buffer allocated once.
//   preview_win32_stretchblt_vs_compose: how many times faster the whole path is than the one that
//     stretches with StretchBlt in COLORONCOLOR mode from a frame-sized DIB section (made and
//     filled per frame) onto a compatible bitmap, with the same BitBlt at the end.
#include <windows.h>
// After windows.h.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/frame_interfaces.h"
#include "preview/show_video.h"
#include "ratio_main.h"
#include "ui/win32/drawing/preview_surface.h"

namespace {

constexpr int32_t kFrameWidth = 1600;
constexpr int32_t kFrameHeight = 1200;
constexpr int32_t kClientWidth = 430;
constexpr int32_t kClientHeight = 502;
const velmora::PixelRect kView =
    velmora::ComputeViewRect(kFrameWidth, kFrameHeight, kClientWidth, kClientHeight);

// Built on the first call and kept for the run. The fixed seed gives the same noise every time, so
// all three benchmarks read identical bytes.
const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> bytes(velmora::FrameBytes(kFrameWidth, kFrameHeight));
    std::mt19937 random(7);
    for (uint8_t& byte : bytes) {
      byte = static_cast<uint8_t>(random());
    }
    return bytes;
  }();
  return frame;
}

// A shown top-level window with a 430 × 502 static control, as the preview is.
HWND PreviewWindow() {
  // Created once and never destroyed, so both window benchmarks draw to the same control. WS_POPUP
  // has no border, so the 460 × 540 client area holds the whole control, which ends at 440, 512.
  static const HWND preview = [] {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND top = CreateWindowExW(0, L"STATIC", L"bench", WS_POPUP | WS_VISIBLE, 0, 0, 460, 540,
                               nullptr, nullptr, instance, nullptr);
    HWND control = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, kClientWidth,
                                   kClientHeight, top, nullptr, instance, nullptr);
    UpdateWindow(top);
    MSG msg;
    // Drains the messages that creating and showing the windows queued, so that handling them does
    // not fall into a timed loop.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&msg);
    }
    return control;
  }();
  return preview;
}

void BM_ComposeFrameWin32(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame();
  auto surface = std::make_shared<velmora::ui::Win32PreviewSurface>(PreviewWindow(), kClientWidth,
                                                                    kClientHeight);
  velmora::CShowVideo preview;
  preview.m_targetWindow = surface;
  const auto length = static_cast<int32_t>(frame.size());
  preview.ReceiveFrame(frame.data(), kFrameWidth, kFrameHeight, length);  // fixes the view
  // Four x, y pairs in frame pixels, not client pixels: 1432 lies beyond the 430-wide control.
  // They are set after the warm-up frame because the first frame of a new size clears the outline.
  const float corners[8] = {212.5f, 180.0f, 1410.2f, 160.7f, 1432.0f, 1050.3f, 190.0f, 1070.9f};
  for (int i = 0; i < 8; ++i) {
    preview.m_quad[i] = corners[i];
  }
  preview.m_showQuad = 1;
  preview.SetMessage(u"自动裁切阈值：120", 0xffffffffu);
  // Read after the warm-up frame, so that the difference below covers the timed frames alone: 100
  // iterations must add exactly 100 presents.
  const uint64_t before = surface->PresentCount();
  for (auto _ : state) {
    preview.ReceiveFrame(frame.data(), kFrameWidth, kFrameHeight, length);
  }
  if (surface->PresentCount() - before != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("a frame did not reach the window");
  }
}

void BM_PlainNearestLoop(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame();
  const size_t sourceStride = velmora::FrameStride(kFrameWidth);
  // Rounds a row up to a multiple of four bytes: 430 * 3 = 1290, plus 3 is 1293, masked to 1292.
  const size_t stride = (static_cast<size_t>(kClientWidth) * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> canvas(stride * kClientHeight);
  const int32_t width = kView.right - kView.left;
  const int32_t height = kView.bottom - kView.top;
  std::vector<size_t> columns(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) {
    // Samples at pixel centres, (x + 0.5) * 1600 / 430 in whole numbers, then scales to a byte
    // offset. x = 0 gives column 1, offset 3; x = 429 gives column 1598, so the index stays below
    // 1600.
    columns[static_cast<size_t>(x)] =
        static_cast<size_t>((int64_t{2} * x + 1) * kFrameWidth / (int64_t{2} * width)) * 3;
  }
  for (auto _ : state) {
    std::memset(canvas.data(), 120, canvas.size());
    for (int32_t y = 0; y < height; ++y) {
      // The same centre rule for rows: with 322 view rows, y = 0 reads source row 1 and y = 321
      // reads row 1198.
      const uint8_t* row =
          frame.data() + sourceStride * static_cast<size_t>((int64_t{2} * y + 1) * kFrameHeight /
                                                            (int64_t{2} * height));
      uint8_t* out = canvas.data() + stride * static_cast<size_t>(kView.top + y) +
                     static_cast<size_t>(kView.left) * 3;
      for (int32_t x = 0; x < width; ++x, out += 3) {
        std::memcpy(out, row + columns[static_cast<size_t>(x)], 3);
      }
    }
    // Nothing reads the canvas, so without these two calls the compiler could drop the copies.
    benchmark::DoNotOptimize(canvas.data());
    benchmark::ClobberMemory();
  }
}

// Every GDI object is made and freed inside the loop, so each iteration pays for setup as well as
// drawing.
void BM_StretchBltPath(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame();
  HWND window = PreviewWindow();
  for (auto _ : state) {
    HDC target = GetDC(window);
    HDC back = CreateCompatibleDC(target);
    HBITMAP backBitmap = CreateCompatibleBitmap(target, kClientWidth, kClientHeight);
    const HGDIOBJ previousBack = SelectObject(back, backBitmap);
    SetStretchBltMode(back, COLORONCOLOR);
    const RECT client{0, 0, kClientWidth, kClientHeight};
    HBRUSH grey = CreateSolidBrush(RGB(120, 120, 120));
    FillRect(back, &client, grey);
    DeleteObject(grey);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kFrameWidth;
    // A negative height makes the DIB top-down, so the first row in memory is the top one. Rows
    // take 1600 * 3 = 4800 bytes, already a multiple of four, so there is no padding and one
    // memcpy can fill the section.
    info.bmiHeader.biHeight = -kFrameHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP image = CreateDIBSection(back, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::memcpy(bits, frame.data(), frame.size());
    HDC source = CreateCompatibleDC(back);
    const HGDIOBJ previousSource = SelectObject(source, image);
    StretchBlt(back, kView.left, kView.top, kView.right - kView.left, kView.bottom - kView.top,
               source, 0, 0, kFrameWidth, kFrameHeight, SRCCOPY);
    BitBlt(target, 0, 0, kClientWidth, kClientHeight, back, 0, 0, SRCCOPY);
    // GDI may batch calls; the flush keeps the drawing inside the iteration that asked for it.
    GdiFlush();
    // A bitmap cannot be deleted while selected into a DC, so each DC gets its previous object
    // back first. Deleting the image also frees the memory behind bits.
    SelectObject(source, previousSource);
    DeleteDC(source);
    DeleteObject(image);
    SelectObject(back, previousBack);
    DeleteDC(back);
    DeleteObject(backBitmap);
    ReleaseDC(window, target);
  }
}

BENCHMARK(BM_ComposeFrameWin32)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(velmora::bench::MinTime(0.1))
    ->Repetitions(velmora::bench::Repetitions(9));
BENCHMARK(BM_PlainNearestLoop)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(velmora::bench::MinTime(0.1))
    ->Repetitions(velmora::bench::Repetitions(9));
BENCHMARK(BM_StretchBltPath)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(velmora::bench::MinTime(0.1))
    ->Repetitions(velmora::bench::Repetitions(9));

}  // namespace

int main(int argc, char** argv) {
  // The trailing true inverts the second ratio: if composing takes 2 ms and StretchBlt 10 ms, it
  // prints 5.00x.
  return velmora::bench::RunAndPrintRatios(
      argc, argv,
      {{"preview_win32_compose_vs_plain_loop", "BM_ComposeFrameWin32", "BM_PlainNearestLoop"},
       {"preview_win32_stretchblt_vs_compose", "BM_ComposeFrameWin32", "BM_StretchBltPath", true}},
      {{"preview_win32_compose_per_frame", "BM_ComposeFrameWin32"}});
}
