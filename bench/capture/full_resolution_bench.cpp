// SPDX-License-Identifier: Apache-2.0
// Ratio printed by this benchmark (median time of the first over the second, one run):
//   save_photo_full_vs_parts  SavePhoto on the main-head path at full resolution (the 1600 x 1200
//                             frame itself turned by 7 degrees, cropped to the document, JPEG
//                             quality 60, written to a file) / the same warpAffine and JPEG encode
//                             to memory made directly
// The picture goes to VELMORA_BENCH_DIR, else /dev/shm, else the system's temporary directory, as
// for capture_bench. OpenCV runs single-threaded; the benchmarks run randomly interleaved.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "capture/capture_geometry.h"
#include "capture/capture_settings.h"
#include "document_frame.h"
#include "platform/text_conversion.h"
#include "ratio_main.h"

namespace velmora {
namespace {

using bench::DocumentFrame;
using bench::Frame;
using bench::kDocument;
using bench::kReportedAngle;
using bench::RatioDirectory;
using bench::ReportedCorners;

void BM_SavePhotoFull(benchmark::State& state) {
  cv::setNumThreads(1);
  const std::array<float, 8> corners = ReportedCorners();
  CaptureSettings settings;
  settings.downscale = 1;
  settings.autoCrop = 1;
  settings.downscaleFactor = kFullResolutionFactor;
  settings.RecordRectangle(corners.data(), &kReportedAngle);
  const std::filesystem::path path =
      RatioDirectory() / ("velmora-bench-full-" + std::to_string(::getpid()) + ".jpg");
  const std::u16string widePath = platform::Utf8ToWide(path.string());
  const FrameInfo frame{1600, 1200, 0, Frame().bytes.data()};
  for (auto _ : state) {
    settings.SavePhoto(widePath, frame);
  }
  std::error_code ignored;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, ignored));
  std::filesystem::remove(path, ignored);
}

// The same OpenCV calls made directly: warpAffine of the whole frame onto the canvas, JPEG encode
// of the document's part of the canvas.
void BM_FullParts(benchmark::State& state) {
  cv::setNumThreads(1);
  const std::array<float, 8> corners = ReportedCorners();
  const DeskewGeometry geometry = *ComputeDeskewGeometry(1600, 1200, kReportedAngle);
  const cv::Matx23f matrix = DeskewMatrix(geometry, kReportedAngle);
  const CropRegion rect = *ClipToCanvas(*CropRectOnCanvas(corners, 1.0f, geometry),
                                        geometry.canvasWidth, geometry.canvasHeight);
  const cv::Rect crop(static_cast<int>(rect.left), static_cast<int>(rect.top),
                      static_cast<int>(rect.width), static_cast<int>(rect.height));
  const std::vector<int> parameters{cv::IMWRITE_JPEG_QUALITY, 60};
  std::vector<uint8_t> encoded;
  for (auto _ : state) {
    cv::Mat canvas;
    cv::warpAffine(Frame().image, canvas, matrix,
                   cv::Size(geometry.canvasWidth, geometry.canvasHeight), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::imencode(".jpg", canvas(crop), encoded, parameters);
    benchmark::DoNotOptimize(encoded.data());
  }
  state.counters["bytes"] = static_cast<double>(encoded.size());
}

BENCHMARK(BM_SavePhotoFull)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(velmora::bench::Repetitions(9));
BENCHMARK(BM_FullParts)->Unit(benchmark::kMillisecond)->Repetitions(velmora::bench::Repetitions(9));

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  return velmora::bench::RunAndPrintRatios(
      argc, argv, {{"save_photo_full_vs_parts", "BM_SavePhotoFull", "BM_FullParts"}},
      {{"save_photo_full", "BM_SavePhotoFull"}, {"full_parts", "BM_FullParts"}});
}
