// SPDX-License-Identifier: Apache-2.0
// Ratio printed by this benchmark (median time of the first over the second, one run):
//   save_photo_perspective_vs_parts  SavePhoto on the main head with the perspective crop (what
//                                    the shutter runs under [detection] Method=adaptive: the
//                                    1600 x 1200 frame scaled to 800 x 600, the document's
//                                    quadrilateral warped upright with bicubic interpolation,
//                                    JPEG quality 60, written to a file) / the same cv::resize,
//                                    cv::warpPerspective and OpenCV's JPEG encode to memory, made
//                                    directly
// The picture goes to VELMORA_BENCH_DIR, else /dev/shm, else the system's temporary directory, as
// for capture_bench. OpenCV runs single-threaded; the benchmarks run randomly interleaved.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "capture/capture_geometry.h"
#include "capture/capture_settings.h"
#include "document_frame.h"
#include "platform/text_conversion.h"
#include "ratio_main.h"

namespace velmora {
namespace {

using bench::Frame;
using bench::RatioDirectory;
using bench::ReportedCorners;

// The document's corners as the adaptive detector reports them: clockwise on the screen from the
// one nearest the frame's top-left.
std::array<float, 8> QuadrilateralCorners() {
  const std::array<float, 8> box = ReportedCorners();
  std::array<cv::Point2f, 4> points;
  for (size_t k = 0; k < 4; ++k) {
    points[k] = {box[2 * k], box[2 * k + 1]};
  }
  const cv::Point2f centre = (points[0] + points[1] + points[2] + points[3]) / 4;
  // Clockwise on the screen (y downwards) is increasing angle.
  std::sort(points.begin(), points.end(), [&](const cv::Point2f& a, const cv::Point2f& b) {
    return std::atan2(a.y - centre.y, a.x - centre.x) < std::atan2(b.y - centre.y, b.x - centre.x);
  });
  const auto first = std::min_element(points.begin(), points.end(),
                                      [](auto a, auto b) { return a.x + a.y < b.x + b.y; });
  std::rotate(points.begin(), first, points.end());
  std::array<float, 8> corners{};
  for (size_t k = 0; k < 4; ++k) {
    corners[2 * k] = points[k].x;
    corners[2 * k + 1] = points[k].y;
  }
  return corners;
}

void BM_SavePhotoPerspective(benchmark::State& state) {
  cv::setNumThreads(1);
  const std::array<float, 8> corners = QuadrilateralCorners();
  const float angle = 0.0f;
  CaptureSettings settings;
  settings.downscale = 1;
  settings.autoCrop = 1;
  settings.perspectiveCrop = 1;
  settings.RecordRectangle(corners.data(), &angle);
  const std::filesystem::path path =
      RatioDirectory() / ("velmora-bench-perspective-" + std::to_string(::getpid()) + ".jpg");
  const std::u16string widePath = platform::Utf8ToWide(path.string());
  const FrameInfo frame{1600, 1200, 0, Frame().bytes.data()};
  for (auto _ : state) {
    settings.SavePhoto(widePath, frame);
  }
  std::error_code ignored;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, ignored));
  std::filesystem::remove(path, ignored);
}

// The same OpenCV calls made directly: resize to 800 x 600, warpPerspective of the quadrilateral
// onto the upright picture, JPEG encode.
void BM_PerspectiveParts(benchmark::State& state) {
  cv::setNumThreads(1);
  const std::optional<PerspectiveCrop> crop =
      ComputePerspectiveCrop(QuadrilateralCorners(), kDownscaledBoxDivisor, 800, 600);
  if (!crop) {
    state.SkipWithError("no crop for the document's corners");
    return;
  }
  const std::vector<int> parameters{cv::IMWRITE_JPEG_QUALITY, 60};
  std::vector<uint8_t> encoded;
  for (auto _ : state) {
    cv::Mat working;
    cv::resize(Frame().image, working, cv::Size(800, 600), 0, 0, cv::INTER_LINEAR);
    cv::Mat picture;
    cv::warpPerspective(working, picture, crop->matrix, cv::Size(crop->width, crop->height),
                        cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    cv::imencode(".jpg", picture, encoded, parameters);
    benchmark::DoNotOptimize(encoded.data());
  }
  state.counters["bytes"] = static_cast<double>(encoded.size());
}

BENCHMARK(BM_SavePhotoPerspective)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(velmora::bench::Repetitions(9));
BENCHMARK(BM_PerspectiveParts)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(velmora::bench::Repetitions(9));

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  return velmora::bench::RunAndPrintRatios(
      argc, argv,
      {{"save_photo_perspective_vs_parts", "BM_SavePhotoPerspective", "BM_PerspectiveParts"}},
      {{"save_photo_perspective", "BM_SavePhotoPerspective"},
       {"perspective_parts", "BM_PerspectiveParts"}});
}
