// Ratios printed by this benchmark, from median times of one run:
//   detect_vs_reference         how many times faster one detection run is than the run with four
//                               whole-frame grey conversions
//   detect_vs_contour_detector  how many times faster it is than grey, 5 x 5 Gaussian blur, Canny,
//                               findContours, largest contour, minAreaRect
//   intake_vs_memcpy            ReceiveFrame (copy into the held frame, worker start) / memcpy of
//                               the frame, both from frames that are not in the cache
// OpenCV runs single-threaded here, like the detector, so the ratios compare work per core.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "detection/detect_rectangle.h"
#include "ratio_main.h"
#include "reference_detection.h"

namespace velmora {
namespace {

const cv::Mat& TiltedDocument() {
  static const cv::Mat frame = [] {
    testing::DocumentScene scene;  // 1600 x 1200, 1000 x 700 document
    scene.degrees = 12.0f;
    scene.noise = 12;
    return testing::MakeDocumentFrame(scene);
  }();
  return frame;
}

const detection::ScanSettings kSettings{80, 0.01f, 0.01f};

void BM_Detect(benchmark::State& state) {
  const cv::Mat& frame = TiltedDocument();
  std::vector<cv::Point2f> points;
  float corners[8];
  float angle = 0.0f;
  for (auto _ : state) {
    points.clear();
    for (int32_t side = 0; side < 4; ++side) {
      detection::ScanSide(frame, side, kSettings, points);
    }
    benchmark::DoNotOptimize(detection::FitRectangle(points, corners, angle));
    benchmark::ClobberMemory();
  }
}

void BM_ReferenceDetect(benchmark::State& state) {
  const cv::Mat& frame = TiltedDocument();
  for (auto _ : state) {
    testing::ReferenceResult result = testing::ReferenceDetect(frame, kSettings, 0.0f);
    benchmark::DoNotOptimize(result.corners);
    benchmark::ClobberMemory();
  }
}

void BM_ContourDetector(benchmark::State& state) {
  const cv::Mat& frame = TiltedDocument();
  cv::Mat grey;
  cv::Mat blurred;
  cv::Mat edges;
  for (auto _ : state) {
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    cv::Canny(blurred, edges, 75, 200);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    size_t largest = 0;
    double largestArea = -1.0;
    for (size_t i = 0; i < contours.size(); ++i) {
      const double area = cv::contourArea(contours[i]);
      if (area > largestArea) {
        largestArea = area;
        largest = i;
      }
    }
    cv::RotatedRect box;
    if (!contours.empty()) {
      box = cv::minAreaRect(contours[largest]);
    }
    benchmark::DoNotOptimize(box);
  }
}

// Frames as the camera delivers them: each in a buffer of its own, more of them than the last-level
// cache holds, so that every copy reads its source from memory, as it would from a capture buffer.
// Both the intake and the memcpy reference take them in turn.
const std::vector<std::vector<uint8_t>>& DeliveredFrames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> all;
    for (int32_t i = 0; i < 8; ++i) {
      all.push_back(testing::ToFrameBytes(TiltedDocument()));
    }
    return all;
  }();
  return frames;
}

// ReceiveFrame of an enabled detector: the copy into the held frame and the start of the worker.
// The worker's run is waited for outside the timing: both are timed by hand around the copy alone.
void BM_Intake(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>>& frames = DeliveredFrames();
  CDetectRectangle detector;
  detector.m_threshold = 80;
  detector.m_enabled = 1;
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& bytes = frames[next++ % frames.size()];
    const auto start = std::chrono::steady_clock::now();
    detector.ReceiveFrame(bytes.data(), 1600, 1200, static_cast<int32_t>(bytes.size()));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Spin rather than block, so that this thread stays on its core and the next copy does not
    // pay for a wake-up that the memcpy reference never sees.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (detector.IsBusy() && std::chrono::steady_clock::now() < deadline) {
    }
  }
}

// The reference: a plain memcpy of the frame into one buffer, which is then scanned on another
// thread outside the timing, just as the detector's worker scans its held frame. The copies of
// both benchmarks thus find their destination in the same cache state.
void BM_Memcpy(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>>& frames = DeliveredFrames();
  std::vector<uint8_t> copy(frames[0].size());
  const cv::Mat held(1200, 1600, CV_8UC3, copy.data());
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& bytes = frames[next++ % frames.size()];
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::atomic<bool> done{false};
    std::thread worker([&] {
      std::vector<cv::Point2f> points;
      for (int32_t side = 0; side < 4; ++side) {
        detection::ScanSide(held, side, kSettings, points);
      }
      done = true;
    });
    while (!done) {
    }
    worker.join();
  }
}

BENCHMARK(BM_Detect)->Repetitions(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceDetect)->Repetitions(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContourDetector)->Repetitions(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Intake)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  return velmora::bench::RunAndPrintRatios(
      argc, argv,
      {{"detect_vs_reference", "BM_Detect", "BM_ReferenceDetect", /*speedup=*/true},
       {"detect_vs_contour_detector", "BM_Detect", "BM_ContourDetector", /*speedup=*/true},
       {"intake_vs_memcpy", "BM_Intake", "BM_Memcpy"}},
      {{"detect", "BM_Detect"},
       {"reference", "BM_ReferenceDetect"},
       {"contour_detector", "BM_ContourDetector"},
       {"intake", "BM_Intake"},
       {"memcpy", "BM_Memcpy"}});
}
