// Composing one preview frame against the bare cost of scaling the frame to the view.
//   preview_compose_vs_resize: one 1600 × 1200 frame composed into a 430 × 502 surface (back
//     buffer, stretch, quadrilateral, message, hand-over) against cv::resize with INTER_NEAREST of
//     the same frame into the same view rectangle (430 × 322) with its destination allocated once.
//   preview_stretch_loop_vs_qpainter: the canvas's nearest-neighbour stretch against QPainter's
//     unsmoothed drawImage of a QImage wrapping the frame, both into a 430 × 502 picture.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "core/canvas.h"
#include "core/frame_interfaces.h"
#include "preview/show_video.h"
#include "ratio_main.h"
#include "ui/qt/drawing/qt_preview_surface.h"

namespace {

constexpr int32_t kFrameWidth = 1600;
constexpr int32_t kFrameHeight = 1200;
constexpr int32_t kClientWidth = 430;
constexpr int32_t kClientHeight = 502;
const velmora::PixelRect kView =
    velmora::ComputeViewRect(kFrameWidth, kFrameHeight, kClientWidth, kClientHeight);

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

void BM_ComposeFrame(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame();
  auto surface =
      std::make_shared<velmora::ui::QtPreviewSurface>(kClientWidth, kClientHeight, [] {});
  velmora::CShowVideo preview;
  preview.m_targetWindow = surface;
  const auto length = static_cast<int32_t>(frame.size());
  preview.ReceiveFrame(frame.data(), kFrameWidth, kFrameHeight, length);  // fixes the view
  const float corners[8] = {212.5f, 180.0f, 1410.2f, 160.7f, 1432.0f, 1050.3f, 190.0f, 1070.9f};
  for (int i = 0; i < 8; ++i) {
    preview.m_quad[i] = corners[i];
  }
  preview.m_showQuad = 1;
  preview.SetMessage(u"阈值：120", 0xffffffffu);
  for (auto _ : state) {
    preview.ReceiveFrame(frame.data(), kFrameWidth, kFrameHeight, length);
  }
  benchmark::DoNotOptimize(surface->LatestImage().constBits());
}

void BM_ResizeNearest(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame();
  const cv::Mat source(kFrameHeight, kFrameWidth, CV_8UC3, const_cast<uint8_t*>(frame.data()),
                       static_cast<size_t>(velmora::FrameStride(kFrameWidth)));
  cv::Mat destination(kView.bottom - kView.top, kView.right - kView.left, CV_8UC3);
  for (auto _ : state) {
    cv::resize(source, destination, destination.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(destination.data);
  }
}

void BM_CanvasStretch(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame();
  velmora::ui::Canvas canvas(kClientWidth, kClientHeight);
  const velmora::ui::BgrFrame source{frame.data(), kFrameWidth, kFrameHeight,
                                     velmora::FrameStride(kFrameWidth), frame.size()};
  for (auto _ : state) {
    canvas.StretchFrame(source, {kView.left, kView.top, kView.right, kView.bottom});
    benchmark::ClobberMemory();
  }
}

void BM_QPainterStretch(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame();
  QImage canvas(kClientWidth, kClientHeight, QImage::Format_RGB32);
  const QImage source(frame.data(), kFrameWidth, kFrameHeight, velmora::FrameStride(kFrameWidth),
                      QImage::Format_BGR888);
  const QRect target(kView.left, kView.top, kView.right - kView.left, kView.bottom - kView.top);
  for (auto _ : state) {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, source);
    painter.end();
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ComposeFrame)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Repetitions(15);
BENCHMARK(BM_ResizeNearest)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Repetitions(15);
BENCHMARK(BM_CanvasStretch)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Repetitions(15);
BENCHMARK(BM_QPainterStretch)->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Repetitions(15);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The message is drawn with the GUI application's fonts.
  QGuiApplication application(argc, argv);
  // Repetitions of the four benchmarks are interleaved, so that a change in the machine's load
  // during the run falls on measured and reference alike. Arguments given later still win.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> arguments;
  arguments.push_back(argv[0]);
  arguments.push_back(interleave);
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(argv[i]);
  }
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  return velmora::bench::RunAndPrintRatios(
      count, arguments.data(),
      {{"preview_compose_vs_resize", "BM_ComposeFrame", "BM_ResizeNearest"},
       {"preview_stretch_loop_vs_qpainter", "BM_CanvasStretch", "BM_QPainterStretch"}},
      {{"preview_compose_per_frame", "BM_ComposeFrame"}});
}
