// SPDX-License-Identifier: Apache-2.0
// Composing one preview frame, on frames that are not in the cache (a set of distinct 1600 × 1200
// frames larger than the last-level cache, taken in turn), against what a Qt program would do:
//   preview_compose_vs_qpainter_rgb32: one frame composed into a 430 × 502 surface (back buffer,
//     bars, stretch, quadrilateral, message, hand-over) against QPainter drawing the same picture
//     from an RGB32 source (Qt's own pixel format, so that Qt converts nothing): a fresh 430 × 502
//     RGB32 image, the bars, an unsmoothed drawImage of the frame into the view, the outline with
//     the same pen and the message.
//   preview_stretch_loop_vs_qpainter_rgb32: the canvas's nearest-neighbour stretch alone against
//     QPainter's unsmoothed drawImage alone, from the RGB32 source, into a 430 × 502 picture.
//   preview_compose_vs_resize: the composition against cv::resize with INTER_NEAREST of the same
//     frame into the view rectangle (430 × 322), its destination allocated once.
// The RGB32 sources hold the same pictures as the frames; making them is not timed (a camera
// delivers blue, green, red).
#include <benchmark/benchmark.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <cstdint>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "core/canvas.h"
#include "core/frame_interfaces.h"
#include "preview/show_video.h"
#include "ratio_main.h"
#include "ui/qt/drawing/preview_surface.h"

namespace {

constexpr int32_t kFrameWidth = 1600;
constexpr int32_t kFrameHeight = 1200;
constexpr int32_t kClientWidth = 430;
constexpr int32_t kClientHeight = 502;
const velmora::PixelRect kView =
    velmora::ComputeViewRect(kFrameWidth, kFrameHeight, kClientWidth, kClientHeight);
const float kCorners[8] = {212.5f, 180.0f, 1410.2f, 160.7f, 1432.0f, 1050.3f, 190.0f, 1070.9f};
const char16_t kMessage[] = u"阈值：120";

// Frames in the delivery layout, more of them than the last-level cache holds (64 MiB or more).
const std::vector<std::vector<uint8_t>>& ColdFrames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    const size_t bytes = velmora::FrameBytes(kFrameWidth, kFrameHeight);
    std::vector<std::vector<uint8_t>> all((size_t{64} << 20) / bytes + 1);
    std::mt19937 random(7);
    for (std::vector<uint8_t>& frame : all) {
      frame.resize(bytes);
      for (uint8_t& byte : frame) {
        byte = static_cast<uint8_t>(random());
      }
    }
    return all;
  }();
  return frames;
}

// The same pictures in RGB32, as many of them.
const std::vector<QImage>& ColdRgb32Frames() {
  static const std::vector<QImage> images = [] {
    std::vector<QImage> all;
    for (const std::vector<uint8_t>& frame : ColdFrames()) {
      all.push_back(QImage(frame.data(), kFrameWidth, kFrameHeight,
                           velmora::FrameStride(kFrameWidth), QImage::Format_BGR888)
                        .convertToFormat(QImage::Format_RGB32));
    }
    return all;
  }();
  return images;
}

void BM_ComposeFrame(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>>& frames = ColdFrames();
  auto surface =
      std::make_shared<velmora::ui::QtPreviewSurface>(kClientWidth, kClientHeight, [] {});
  velmora::CShowVideo preview;
  preview.m_targetWindow = surface;
  const auto length = static_cast<int32_t>(frames[0].size());
  preview.ReceiveFrame(frames[0].data(), kFrameWidth, kFrameHeight, length);  // fixes the view
  for (int i = 0; i < 8; ++i) {
    preview.m_quad[i] = kCorners[i];
  }
  preview.m_showQuad = 1;
  preview.SetMessage(kMessage, 0xffffffffu);
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& frame = frames[next++ % frames.size()];
    preview.ReceiveFrame(frame.data(), kFrameWidth, kFrameHeight, length);
  }
  benchmark::DoNotOptimize(surface->LatestImage().constBits());
}

QRect ViewRect() {
  return QRect(kView.left, kView.top, kView.right - kView.left, kView.bottom - kView.top);
}

// The same picture drawn with QPainter: what the composition draws, by Qt's own means.
void BM_QPainterCompose(benchmark::State& state) {
  const std::vector<QImage>& sources = ColdRgb32Frames();
  const QRect target = ViewRect();
  QPolygon outline;
  for (int i = 0; i < 5; ++i) {
    const velmora::QuadPoint corner =
        velmora::MapCorner(kCorners[2 * (i % 4)], kCorners[2 * (i % 4) + 1], kView, kFrameWidth);
    outline << QPoint(corner.x, corner.y);
  }
  QFont font;
  font.setFamilies({QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(16);
  font.setStyleStrategy(QFont::NoAntialias);
  const QString message = QString::fromUtf16(kMessage);
  QImage latest;  // the picture handed on, kept until the next one replaces it
  size_t next = 0;
  for (auto _ : state) {
    const QImage& source = sources[next++ % sources.size()];
    QImage canvas(kClientWidth, kClientHeight, QImage::Format_RGB32);
    QPainter painter(&canvas);
    painter.fillRect(QRect(0, 0, kClientWidth, target.top()), QColor(120, 120, 120));
    painter.fillRect(QRect(0, target.bottom() + 1, kClientWidth, kClientHeight - target.bottom()),
                     QColor(120, 120, 120));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, source);
    QPen pen(QColor(41, 224, 224));
    pen.setWidth(2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPolyline(outline);
    painter.setFont(font);
    painter.setPen(QColor(129, 42, 142));
    painter.drawText(QPoint(10, 10 + QFontMetrics(font, &canvas).ascent()), message);
    painter.end();
    latest = std::move(canvas);
    benchmark::DoNotOptimize(latest.constBits());
  }
}

void BM_ResizeNearest(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>>& frames = ColdFrames();
  cv::Mat destination(kView.bottom - kView.top, kView.right - kView.left, CV_8UC3);
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& frame = frames[next++ % frames.size()];
    const cv::Mat source(kFrameHeight, kFrameWidth, CV_8UC3, const_cast<uint8_t*>(frame.data()),
                         static_cast<size_t>(velmora::FrameStride(kFrameWidth)));
    cv::resize(source, destination, destination.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(destination.data);
  }
}

void BM_CanvasStretch(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>>& frames = ColdFrames();
  velmora::ui::Canvas canvas(kClientWidth, kClientHeight);
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& frame = frames[next++ % frames.size()];
    const velmora::ui::BgrFrame source{frame.data(), kFrameWidth, kFrameHeight,
                                       velmora::FrameStride(kFrameWidth), frame.size()};
    canvas.StretchFrame(source, {kView.left, kView.top, kView.right, kView.bottom});
    benchmark::ClobberMemory();
  }
}

void BM_QPainterStretch(benchmark::State& state) {
  const std::vector<QImage>& sources = ColdRgb32Frames();
  QImage canvas(kClientWidth, kClientHeight, QImage::Format_RGB32);
  const QRect target = ViewRect();
  size_t next = 0;
  for (auto _ : state) {
    const QImage& source = sources[next++ % sources.size()];
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, source);
    painter.end();
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ComposeFrame)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(velmora::bench::MinTime(0.1))
    ->Repetitions(velmora::bench::Repetitions(15));
BENCHMARK(BM_QPainterCompose)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(velmora::bench::MinTime(0.1))
    ->Repetitions(velmora::bench::Repetitions(15));
BENCHMARK(BM_ResizeNearest)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(velmora::bench::MinTime(0.1))
    ->Repetitions(velmora::bench::Repetitions(15));
BENCHMARK(BM_CanvasStretch)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(velmora::bench::MinTime(0.1))
    ->Repetitions(velmora::bench::Repetitions(15));
BENCHMARK(BM_QPainterStretch)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(velmora::bench::MinTime(0.1))
    ->Repetitions(velmora::bench::Repetitions(15));

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The message is drawn with the GUI application's fonts.
  QGuiApplication application(argc, argv);
  // OpenCV runs single-threaded, like the preview, so that the ratios compare work per core.
  cv::setNumThreads(1);
  // The frames are made before any benchmark runs, outside the timing.
  static_cast<void>(ColdRgb32Frames());
  return velmora::bench::RunAndPrintRatios(
      argc, argv,
      {{"preview_compose_vs_qpainter_rgb32", "BM_ComposeFrame", "BM_QPainterCompose"},
       {"preview_stretch_loop_vs_qpainter_rgb32", "BM_CanvasStretch", "BM_QPainterStretch"},
       {"preview_compose_vs_resize", "BM_ComposeFrame", "BM_ResizeNearest"}},
      {{"preview_compose_per_frame", "BM_ComposeFrame"},
       {"qpainter_compose_per_frame", "BM_QPainterCompose"}});
}
