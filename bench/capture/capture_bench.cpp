// SPDX-License-Identifier: Apache-2.0
// Ratios printed by this benchmark (median time of the first over the second, one run):
//   shutter_vs_parts     the shutter on the main head, from the snapshot request to the file in
//                        place (the video object's hub lends its latest 1600 x 1200 frame to the
//                        dialog's event handler, which runs SavePhoto: scaled to 800 x 600, turned
//                        by 7 degrees, cropped to the document, JPEG quality 60, written to a file)
//                        / the pipeline's own stages called back to back, each on the one before's
//                        output, into images made beforehand: cv::resize, cv::warpAffine onto the
//                        whole canvas, the crop's copy, the image encoder, the atomic file write
//   save_photo_vs_parts  SavePhoto alone / the same resize and warpAffine and OpenCV's JPEG encode
//                        of the crop, to memory
// and, measured by counting the process's heap (heap_counter.h) over single shutters:
//   shutter_heap_vs_images  the heap's rise from the snapshot request to its return / the bytes of
//                           the 800 x 600 scaled image and of the crop together
// For the ratios the picture goes to VELMORA_BENCH_DIR, else to /dev/shm (a memory file system,
// where the fsync of the file write costs nothing), else to the system's temporary directory: the
// ratios measure the pipeline, not the disk. The median of the same save to the system's temporary
// directory, fsync on a real disk included, is printed as save_photo_to_disk.
// OpenCV runs single-threaded, so the ratios compare work per core; the benchmarks run randomly
// interleaved, so that the load of a shared machine falls on both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "capture/capture_geometry.h"
#include "capture/capture_settings.h"
#include "capture_dialog/main_form.h"
#include "document_frame.h"
#include "heap_counter.h"
#include "platform/atomic_file.h"
#include "platform/image_encoder.h"
#include "platform/text_conversion.h"
#include "ratio_main.h"
#include "video_device/frame_hub.h"

namespace velmora {
namespace {

using bench::DocumentFrame;
using bench::Frame;
using bench::kDocument;
using bench::kReportedAngle;
using bench::RatioDirectory;
using bench::ReportedCorners;

void SavePhotoTo(benchmark::State& state, const std::filesystem::path& directory) {
  cv::setNumThreads(1);
  const std::array<float, 8> corners = ReportedCorners();
  CaptureSettings settings;
  settings.downscale = 1;
  settings.autoCrop = 1;
  settings.RecordRectangle(corners.data(), &kReportedAngle);
  const std::filesystem::path path =
      directory / ("velmora-bench-" + std::to_string(::getpid()) + ".jpg");
  const std::u16string widePath = platform::Utf8ToWide(path.string());
  const FrameInfo frame{1600, 1200, 0, Frame().bytes.data()};
  for (auto _ : state) {
    settings.SavePhoto(widePath, frame);
  }
  std::error_code ignored;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, ignored));
  std::filesystem::remove(path, ignored);
}

void BM_SavePhoto(benchmark::State& state) {
  SavePhotoTo(state, RatioDirectory());
}

void BM_SavePhotoToDisk(benchmark::State& state) {
  SavePhotoTo(state, std::filesystem::temp_directory_path());
}

// The same OpenCV calls made directly: resize, warpAffine onto the canvas, JPEG encode of the
// document's part of the canvas.
void BM_Parts(benchmark::State& state) {
  cv::setNumThreads(1);
  const std::array<float, 8> corners = ReportedCorners();
  const DeskewGeometry geometry = *ComputeDeskewGeometry(800, 600, kReportedAngle);
  const cv::Matx23f matrix = DeskewMatrix(geometry, kReportedAngle);
  const CropRegion rect = *ClipToCanvas(*CropRectOnCanvas(corners, 2.0f, geometry),
                                        geometry.canvasWidth, geometry.canvasHeight);
  const cv::Rect crop(static_cast<int>(rect.left), static_cast<int>(rect.top),
                      static_cast<int>(rect.width), static_cast<int>(rect.height));
  const std::vector<int> parameters{cv::IMWRITE_JPEG_QUALITY, 60};
  std::vector<uint8_t> encoded;
  for (auto _ : state) {
    cv::Mat working;
    cv::resize(Frame().image, working, cv::Size(800, 600), 0, 0, cv::INTER_LINEAR);
    cv::Mat canvas;
    cv::warpAffine(working, canvas, matrix, cv::Size(geometry.canvasWidth, geometry.canvasHeight),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::imencode(".jpg", canvas(crop), encoded, parameters);
    benchmark::DoNotOptimize(encoded.data());
  }
  state.counters["bytes"] = static_cast<double>(encoded.size());
}

// What the shutter works on: the crop rectangle of the reported box on the deskew canvas.
struct ShutterGeometry {
  DeskewGeometry deskew;
  cv::Matx23f matrix;
  cv::Rect crop;
};

ShutterGeometry Geometry() {
  ShutterGeometry geometry;
  geometry.deskew = *ComputeDeskewGeometry(800, 600, kReportedAngle);
  geometry.matrix = DeskewMatrix(geometry.deskew, kReportedAngle);
  const CropRegion rect = *ClipToCanvas(*CropRectOnCanvas(ReportedCorners(), 2.0f, geometry.deskew),
                                        geometry.deskew.canvasWidth, geometry.deskew.canvasHeight);
  geometry.crop = cv::Rect(static_cast<int>(rect.left), static_cast<int>(rect.top),
                           static_cast<int>(rect.width), static_cast<int>(rect.height));
  return geometry;
}

// The shutter as the dialog runs it: the video object's hub holds the latest frame, the dialog is
// its listener, and the snapshot request runs the dialog's event handler, which saves the picture.
class ShutterRig {
 public:
  explicit ShutterRig(const std::filesystem::path& directory)
      : m_path(platform::Utf8ToWide(
            (directory / ("velmora-shutter-" + std::to_string(::getpid()) + ".jpg")).string())) {
    const std::array<float, 8> corners = ReportedCorners();
    m_form.m_capture.downscale = 1;
    m_form.m_capture.autoCrop = 1;
    m_form.m_capture.RecordRectangle(corners.data(), &kReportedAngle);
    m_hub.SetListener(&m_form);
    m_hub.BeginStream();
    std::vector<uint8_t> frame = Frame().bytes;
    m_hub.Deliver(frame, 1600, 1200);
  }
  ~ShutterRig() {
    m_hub.EndStream();
    m_hub.Disconnect();
    std::error_code ignored;
    std::filesystem::remove(platform::WideToUtf8(m_path), ignored);
  }

  // The shutter's request; true when the file is in place.
  bool Shoot() {
    if (m_hub.TakeSnapshot(m_path) != 0) {
      return false;
    }
    std::error_code ignored;
    return std::filesystem::file_size(platform::WideToUtf8(m_path), ignored) > 0;
  }

 private:
  std::u16string m_path;
  CMainForm m_form;
  FrameHub m_hub{0, std::chrono::milliseconds(1000)};
};

void BM_Shutter(benchmark::State& state) {
  cv::setNumThreads(1);
  ShutterRig rig(RatioDirectory());
  for (auto _ : state) {
    if (!rig.Shoot()) {
      state.SkipWithError("no picture");
      break;
    }
  }
}

// The pipeline's stages back to back, each taking the previous one's output, into images made
// beforehand that stay allocated from one iteration to the next: resize, warp onto the whole
// canvas, the crop's copy, the encoder the picture class uses, the atomic write.
void BM_ShutterParts(benchmark::State& state) {
  cv::setNumThreads(1);
  const ShutterGeometry geometry = Geometry();
  const cv::Size canvasSize(geometry.deskew.canvasWidth, geometry.deskew.canvasHeight);
  cv::Mat scaled(600, 800, CV_8UC3, cv::Scalar::all(0));
  cv::Mat canvas(canvasSize, CV_8UC3, cv::Scalar::all(0));
  cv::Mat crop(geometry.crop.size(), CV_8UC3, cv::Scalar::all(0));
  std::vector<uint8_t> encoded;
  const platform::PixelView cropView{crop.data, static_cast<uint32_t>(crop.cols),
                                     static_cast<uint32_t>(crop.rows), 3,
                                     static_cast<uint32_t>(crop.step[0])};
  platform::EncodeImage(cropView, platform::ImageFormat::kJpeg, 60, encoded);
  const std::filesystem::path path =
      RatioDirectory() / ("velmora-parts-" + std::to_string(::getpid()) + ".jpg");
  const std::u16string widePath = platform::Utf8ToWide(path.string());
  for (auto _ : state) {
    cv::resize(Frame().image, scaled, scaled.size(), 0, 0, cv::INTER_LINEAR);
    cv::warpAffine(scaled, canvas, geometry.matrix, canvasSize, cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    canvas(geometry.crop).copyTo(crop);
    platform::EncodeImage(cropView, platform::ImageFormat::kJpeg, 60, encoded);
    if (platform::WriteFileAtomically(widePath, encoded) != platform::AtomicWriteStatus::kOk) {
      state.SkipWithError("no file");
      break;
    }
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The heap's rise over single shutters (the median of several), against the bytes of the scaled
// image and the crop, printed after the benchmarks.
void PrintShutterHeap() {
  ShutterRig rig(RatioDirectory());
  std::vector<int64_t> rises;
  const int shutters = velmora::bench::Repetitions(7);
  for (int i = 0; i < shutters; ++i) {
    velmora::bench::StartHeapPeak();
    const bool shot = rig.Shoot();
    const int64_t rise = velmora::bench::HeapRiseSinceStart();
    if (!shot) {
      std::printf("shutter_heap_vs_images: not measured\n");
      return;
    }
    rises.push_back(rise);
  }
  std::sort(rises.begin(), rises.end());
  const cv::Rect crop = Geometry().crop;
  const double images = 800.0 * 600.0 * 3.0 + static_cast<double>(crop.area()) * 3.0;
  const double rise = static_cast<double>(rises[rises.size() / 2]);
  std::printf("shutter_heap_vs_images: %.2fx\n", rise / images);
  std::printf("shutter_heap: %.2f MB median rise (scaled image and %d x %d crop: %.2f MB)\n",
              rise / 1e6, crop.width, crop.height, images / 1e6);
}

BENCHMARK(BM_Shutter)->Unit(benchmark::kMillisecond)->Repetitions(velmora::bench::Repetitions(9));
BENCHMARK(BM_ShutterParts)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(velmora::bench::Repetitions(9));
BENCHMARK(BM_SavePhoto)->Unit(benchmark::kMillisecond)->Repetitions(velmora::bench::Repetitions(9));
BENCHMARK(BM_Parts)->Unit(benchmark::kMillisecond)->Repetitions(velmora::bench::Repetitions(9));
BENCHMARK(BM_SavePhotoToDisk)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(velmora::bench::Repetitions(9));

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  const int status =
      velmora::bench::RunAndPrintRatios(argc, argv,
                                        {{"shutter_vs_parts", "BM_Shutter", "BM_ShutterParts"},
                                         {"save_photo_vs_parts", "BM_SavePhoto", "BM_Parts"}},
                                        {{"shutter", "BM_Shutter"},
                                         {"shutter_parts", "BM_ShutterParts"},
                                         {"save_photo", "BM_SavePhoto"},
                                         {"parts", "BM_Parts"},
                                         {"save_photo_to_disk", "BM_SavePhotoToDisk"}});
  velmora::PrintShutterHeap();
  return status;
}
