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
#include "platform/text_conversion.h"
#include "ratio_main.h"

namespace velmora {
namespace {

constexpr float kReportedAngle = -7.0f;
const cv::RotatedRect kDocument(cv::Point2f(800, 600), cv::Size2f(1200, 900), kReportedAngle);

// A frame in the snapshot layout: a light document with lines of dark marks on a darker desk.
struct DocumentFrame {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(FrameBytes(1600, 1200));
  cv::Mat image = cv::Mat(1200, 1600, CV_8UC3, bytes.data(), FrameStride(1600));

  DocumentFrame() {
    image.setTo(cv::Scalar(50, 45, 40));
    std::array<cv::Point2f, 4> corners;
    kDocument.points(corners.data());
    std::vector<cv::Point> page(corners.begin(), corners.end());
    cv::fillConvexPoly(image, page, cv::Scalar(225, 230, 235), cv::LINE_AA);
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> word(8, 60);
    const cv::Mat toFrame = cv::getRotationMatrix2D(kDocument.center, -kReportedAngle, 1.0);
    for (int line = 0; line < 30; ++line) {
      for (int x = 280; x < 1300;) {
        const int width = word(generator);
        std::vector<cv::Point2f> mark{{float(x), 200.0f + line * 27},
                                      {float(x + width), 200.0f + line * 27},
                                      {float(x + width), 214.0f + line * 27},
                                      {float(x), 214.0f + line * 27}};
        cv::transform(mark, mark, toFrame);
        std::vector<cv::Point> polygon(mark.begin(), mark.end());
        cv::fillConvexPoly(image, polygon, cv::Scalar(40, 40, 40), cv::LINE_AA);
        x += width + 12;
      }
    }
    cv::Mat noise(image.size(), CV_8UC3);
    cv::randn(noise, 0, 4);
    cv::add(image, noise, image);
  }
};

const DocumentFrame& Frame() {
  static const DocumentFrame frame;
  return frame;
}

std::array<float, 8> ReportedCorners() {
  std::array<cv::Point2f, 4> points;
  kDocument.points(points.data());
  std::array<float, 8> corners{};
  for (size_t k = 0; k < 4; ++k) {
    corners[2 * k] = points[k].x;
    corners[2 * k + 1] = points[k].y;
  }
  return corners;
}

std::filesystem::path RatioDirectory() {
  if (const char* chosen = std::getenv("VELMORA_BENCH_DIR")) {
    return chosen;
  }
  std::error_code ignored;
  if (std::filesystem::is_directory("/dev/shm", ignored)) {
    return "/dev/shm";
  }
  return std::filesystem::temp_directory_path();
}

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

BENCHMARK(BM_SavePhotoFull)->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(BM_FullParts)->Unit(benchmark::kMillisecond)->Repetitions(9);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  // Interleaving first; flags given on the command line come after it and win.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> arguments;
  arguments.reserve(static_cast<size_t>(argc) + 2);
  arguments.push_back(argv[0]);
  arguments.push_back(interleave);
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(argv[i]);
  }
  arguments.push_back(nullptr);
  return velmora::bench::RunAndPrintRatios(
      static_cast<int>(arguments.size() - 1), arguments.data(),
      {{"save_photo_full_vs_parts", "BM_SavePhotoFull", "BM_FullParts"}},
      {{"save_photo_full", "BM_SavePhotoFull"}, {"full_parts", "BM_FullParts"}});
}
