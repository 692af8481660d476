// SPDX-License-Identifier: Apache-2.0
// Ratios printed by this benchmark, from median times of one run:
//   detect_vs_grey_walk         how many times faster one detection run is than one whole-frame
//                               grey conversion (cv::cvtColor into a buffer made once) followed by
//                               the same border walk and fit on the grey image
//   detect_vs_reference         how many times faster it is than the straightforward method, with a
//                               whole-frame grey conversion for each of the four sides
//   detect_vs_contour_detector  how many times faster it is than a contour detector run as fast
//                               ones run: the frame scaled to 400 x 300 (INTER_AREA), grey, 5 x 5
//                               Gaussian blur, Canny, findContours, largest contour, minAreaRect
//   adaptive_detect_vs_contour_detector
//                               one adaptive detection (AdaptiveDetector within the default
//                               margins) / the contour detector of open-source document scanners:
//                               the frame scaled to 800 x 600 (INTER_AREA), grey, 5 x 5 Gaussian
//                               blur, Canny, 3 x 3 dilation, findContours, approxPolyDP of the
//                               largest contours until one has four corners; both on the same 1600
//                               x 1200 desks (dark, wood, white, patterned); a cost, target at
//                               most 1.0
//   intake_vs_warm_memcpy_800x600, _1600x1200, _4096x3072
//                               ReceiveFrame (the copy into the held frame and its hand-over to the
//                               worker) / a memcpy of the frame into a buffer that is already
//                               mapped and warm; the medians printed after the ratios show how the
//                               intake grows with the frame's size
// and, after the ratios, the adaptive detector's median time per 1600 x 1200 frame on one core
// (adaptive_detect_ms_per_frame_1600x1200): at 25 frames a second it has 40 ms.
// Every frame comes from a set of frames larger than the last-level cache, taken in turn, so that
// each run reads its frame from memory as it would from a capture buffer. OpenCV runs
// single-threaded here, like the detector, so the ratios compare work per core; the benchmarks run
// randomly interleaved.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "desk_scene.h"
#include "detection/adaptive_detector.h"
#include "detection/detect_rectangle.h"
#include "ratio_main.h"
#include "reference_detection.h"

namespace velmora {
namespace {

const detection::ScanSettings kSettings{80, 0.01f, 0.01f};

// Distinct frames of a tilted document, together larger than the last-level cache (this many
// frames of `width` × `height`, at least 64 MiB in all).
std::vector<cv::Mat> MakeColdFrames(int32_t width, int32_t height) {
  const size_t frameBytes = FrameBytes(width, height);
  const size_t count = std::max<size_t>(3, (size_t{64} << 20) / frameBytes + 1);
  std::vector<cv::Mat> frames;
  for (size_t i = 0; i < count; ++i) {
    testing::DocumentScene scene;
    scene.width = width;
    scene.height = height;
    scene.centre = cv::Point2f(width / 2.0f, height / 2.0f);
    scene.size = cv::Size2f(width * 0.625f, height * 0.58f);
    scene.degrees = 8.0f + static_cast<float>(i);
    scene.noise = 12;
    scene.seed = static_cast<uint32_t>(i + 1);
    frames.push_back(testing::MakeDocumentFrame(scene));
  }
  return frames;
}

const std::vector<cv::Mat>& ColdFrames() {
  static const std::vector<cv::Mat> frames = MakeColdFrames(1600, 1200);
  return frames;
}

void BM_Detect(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = ColdFrames();
  std::vector<cv::Point2f> points;
  float corners[8];
  float angle = 0.0f;
  size_t next = 0;
  for (auto _ : state) {
    const cv::Mat& frame = frames[next++ % frames.size()];
    points.clear();
    for (int32_t side = 0; side < 4; ++side) {
      detection::ScanSide(frame, side, kSettings, points);
    }
    benchmark::DoNotOptimize(detection::FitRectangle(points, corners, angle));
    benchmark::ClobberMemory();
  }
}

// The first sample at which ten samples in a row above the threshold complete, along `count`
// samples `delta` bytes apart from `first` in a grey image, or -1: the walk of the detector's
// scan, with the same skip past a dark sample, on grey bytes.
int32_t FindGreyRun(const uint8_t* first, ptrdiff_t delta, int32_t count, int32_t threshold) {
  int32_t start = 0;
  int32_t knownBright = 0;
  while (start + detection::kBrightRun - 1 < count) {
    int32_t j = start + detection::kBrightRun - 1;
    while (j >= knownBright && static_cast<int32_t>(first[j * delta]) > threshold) {
      --j;
    }
    if (j < knownBright) {
      return start + detection::kBrightRun - 1;
    }
    knownBright = start + detection::kBrightRun;
    start = j + 1;
  }
  return -1;
}

// The detector's four side walks, on a grey image.
void WalkGrey(const cv::Mat& grey, std::vector<cv::Point2f>& points) {
  const int32_t w = grey.cols;
  const int32_t h = grey.rows;
  const int32_t step = detection::LineStep(w, h);
  const int32_t mx = detection::Margin(kSettings.xOff, w);
  const int32_t my = detection::Margin(kSettings.yOff, h);
  const int32_t rows = (h - 2 * my + 1) / 2;
  const int32_t columns = (w - 2 * mx + 1) / 2;
  const ptrdiff_t down = 2 * static_cast<ptrdiff_t>(grey.step[0]);
  const int32_t threshold = kSettings.threshold;
  const int32_t back = detection::kRunBack;
  for (int32_t x = w - mx; x > mx; x -= step) {
    const int32_t e = FindGreyRun(grey.ptr<uint8_t>(my) + x, down, rows, threshold);
    const int32_t t = my + 2 * e;
    if (e >= 0 && t < h - back) {
      points.emplace_back(static_cast<float>(x), static_cast<float>(t - back));
    }
  }
  for (int32_t y = my; y < h - my; y += step) {
    const int32_t e = FindGreyRun(grey.ptr<uint8_t>(y) + mx, 2, columns, threshold);
    const int32_t t = mx + 2 * e;
    if (e >= 0 && t < w - back) {
      points.emplace_back(static_cast<float>(t - back), static_cast<float>(y));
    }
  }
  for (int32_t x = mx; x < w - mx; x += step) {
    const int32_t e = FindGreyRun(grey.ptr<uint8_t>(h - my) + x, -down, rows, threshold);
    const int32_t t = h - my - 2 * e;
    if (e >= 0 && t > back) {
      points.emplace_back(static_cast<float>(x), static_cast<float>(t + back));
    }
  }
  for (int32_t y = h - my; y > my; y -= step) {
    const int32_t e = FindGreyRun(grey.ptr<uint8_t>(y) + (w - mx), -2, columns, threshold);
    const int32_t t = w - mx - 2 * e;
    if (e >= 0 && t > back) {
      points.emplace_back(static_cast<float>(t + back), static_cast<float>(y));
    }
  }
}

void BM_GreyAndWalk(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = ColdFrames();
  cv::Mat grey(frames[0].size(), CV_8UC1);
  std::vector<cv::Point2f> points;
  float corners[8];
  float angle = 0.0f;
  size_t next = 0;
  for (auto _ : state) {
    const cv::Mat& frame = frames[next++ % frames.size()];
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    points.clear();
    WalkGrey(grey, points);
    benchmark::DoNotOptimize(detection::FitRectangle(points, corners, angle));
    benchmark::ClobberMemory();
  }
}

void BM_ReferenceDetect(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = ColdFrames();
  size_t next = 0;
  for (auto _ : state) {
    const cv::Mat& frame = frames[next++ % frames.size()];
    testing::ReferenceResult result = testing::ReferenceDetect(frame, kSettings, 0.0f);
    benchmark::DoNotOptimize(result.corners);
    benchmark::ClobberMemory();
  }
}

void BM_ContourDetector(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = ColdFrames();
  cv::Mat small;
  cv::Mat grey;
  cv::Mat blurred;
  cv::Mat edges;
  size_t next = 0;
  for (auto _ : state) {
    const cv::Mat& frame = frames[next++ % frames.size()];
    cv::resize(frame, small, cv::Size(400, 300), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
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

// Desks with a page on them, tilted, on the four kinds of desk in turn, together larger than the
// last-level cache.
const std::vector<cv::Mat>& DeskFrames() {
  static const std::vector<cv::Mat> frames = [] {
    std::vector<cv::Mat> made;
    const testing::Desk desks[] = {testing::Desk::kDark, testing::Desk::kWood,
                                   testing::Desk::kWhite, testing::Desk::kPattern};
    for (uint32_t i = 0; i < 12; ++i) {
      testing::DeskScene scene;
      scene.desk = desks[i % 4];
      scene.pixelsPerMm = 2.6f + 0.05f * static_cast<float>(i % 3);
      scene.centre = cv::Point2f(760.0f + 10.0f * static_cast<float>(i), 580.0f);
      scene.degrees = -20.0f + 3.5f * static_cast<float>(i);
      scene.occluder = i % 5 == 2 ? testing::Occluder::kHand : testing::Occluder::kNone;
      scene.vignette = i % 3 == 1;
      scene.seed = 500 + i;
      made.push_back(testing::RenderDesk(scene));
    }
    return made;
  }();
  return frames;
}

void BM_AdaptiveDetect(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = DeskFrames();
  const int32_t mx = detection::Margin(0.01f, frames[0].cols);
  const int32_t my = detection::Margin(0.01f, frames[0].rows);
  const cv::Rect region(mx, my, frames[0].cols - 2 * mx, frames[0].rows - 2 * my);
  detection::AdaptiveDetector detector;
  float corners[8];
  size_t next = 0;
  for (auto _ : state) {
    const cv::Mat& frame = frames[next++ % frames.size()];
    benchmark::DoNotOptimize(detector.Detect(frame, region, corners));
    benchmark::ClobberMemory();
  }
}

void BM_PeerContourDetector(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = DeskFrames();
  cv::Mat small;
  cv::Mat grey;
  cv::Mat blurred;
  cv::Mat edges;
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  size_t next = 0;
  for (auto _ : state) {
    const cv::Mat& frame = frames[next++ % frames.size()];
    cv::resize(frame, small, cv::Size(800, 600), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    cv::Canny(blurred, edges, 75, 200);
    cv::dilate(edges, edges, kernel);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<std::pair<double, size_t>> byArea;
    for (size_t i = 0; i < contours.size(); ++i) {
      byArea.emplace_back(cv::contourArea(contours[i]), i);
    }
    const size_t keep = std::min<size_t>(5, byArea.size());
    std::partial_sort(byArea.begin(), byArea.begin() + static_cast<std::ptrdiff_t>(keep),
                      byArea.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<cv::Point> quad;
    for (size_t k = 0; k < keep; ++k) {
      const std::vector<cv::Point>& contour = contours[byArea[k].second];
      std::vector<cv::Point> approx;
      cv::approxPolyDP(contour, approx, 0.02 * cv::arcLength(contour, true), true);
      if (approx.size() == 4) {
        quad = approx;
        break;
      }
    }
    benchmark::DoNotOptimize(quad.data());
    benchmark::ClobberMemory();
  }
}

// Frames as the camera delivers them, in the delivery layout, each in a buffer of its own and
// together larger than the last-level cache.
struct DeliveredFrames {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<std::vector<uint8_t>> frames;
};

DeliveredFrames MakeDelivered(int32_t width, int32_t height) {
  DeliveredFrames delivered{width, height, {}};
  for (const cv::Mat& frame : MakeColdFrames(width, height)) {
    delivered.frames.push_back(testing::ToFrameBytes(frame));
  }
  return delivered;
}

// The frames of the size a benchmark's arguments give: the secondary head's, the main head's, or
// 4096 x 3072.
const DeliveredFrames& Delivered(const benchmark::State& state) {
  if (state.range(0) == 800) {
    static const DeliveredFrames secondaryHead = MakeDelivered(800, 600);
    return secondaryHead;
  }
  if (state.range(0) == 1600) {
    static const DeliveredFrames mainHead = MakeDelivered(1600, 1200);
    return mainHead;
  }
  static const DeliveredFrames large = MakeDelivered(4096, 3072);
  return large;
}

// ReceiveFrame of an enabled detector, the copy into the held frame and the start
// of the worker, timed by hand around the call alone; the worker's run is waited for outside the
// timing.
void BM_Intake(benchmark::State& state) {
  const DeliveredFrames& delivered = Delivered(state);
  CDetectRectangle detector;
  detector.m_threshold = 80;
  detector.m_enabled = 1;
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& bytes = delivered.frames[next++ % delivered.frames.size()];
    const auto start = std::chrono::steady_clock::now();
    detector.ReceiveFrame(bytes.data(), delivered.width, delivered.height,
                          static_cast<int32_t>(bytes.size()));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Spin rather than block, so that this thread stays on its core and the next copy does not
    // pay for a wake-up that the memcpy reference never sees.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (detector.IsBusy() && std::chrono::steady_clock::now() < deadline) {
    }
  }
}

// The reference: a memcpy of the frame into one buffer, mapped and written before the timing
// starts, which is then scanned on another thread outside the timing, as the detector's worker
// scans its held frame; the copies of both benchmarks thus find their destination in the same
// cache state.
void BM_WarmMemcpy(benchmark::State& state) {
  const DeliveredFrames& delivered = Delivered(state);
  std::vector<uint8_t> copy(delivered.frames[0].size(), 1);
  const cv::Mat held(delivered.height, delivered.width, CV_8UC3, copy.data(),
                     static_cast<size_t>(FrameStride(delivered.width)));
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& bytes = delivered.frames[next++ % delivered.frames.size()];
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

BENCHMARK(BM_Detect)->Repetitions(velmora::bench::Repetitions(7))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreyAndWalk)
    ->Repetitions(velmora::bench::Repetitions(7))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceDetect)
    ->Repetitions(velmora::bench::Repetitions(7))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContourDetector)
    ->Repetitions(velmora::bench::Repetitions(7))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdaptiveDetect)
    ->Repetitions(velmora::bench::Repetitions(7))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerContourDetector)
    ->Repetitions(velmora::bench::Repetitions(7))
    ->Unit(benchmark::kMicrosecond);
// The first frame of each repetition maps the detector's held frame: a brief run still takes 0.1 s
// of frames per repetition, so that this one-off cost is spread as in the full run.
BENCHMARK(BM_Intake)
    ->Args({800, 600})
    ->Args({1600, 1200})
    ->Args({4096, 3072})
    ->Repetitions(velmora::bench::Repetitions(7))
    ->MinTime(velmora::bench::MinTime(0.5, 0.1))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmMemcpy)
    ->Args({800, 600})
    ->Args({1600, 1200})
    ->Args({4096, 3072})
    ->Repetitions(velmora::bench::Repetitions(7))
    ->MinTime(velmora::bench::MinTime(0.5, 0.1))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  return velmora::bench::RunAndPrintRatios(
      argc, argv,
      {{"detect_vs_grey_walk", "BM_Detect", "BM_GreyAndWalk", /*speedup=*/true},
       {"detect_vs_reference", "BM_Detect", "BM_ReferenceDetect", /*speedup=*/true},
       {"detect_vs_contour_detector", "BM_Detect", "BM_ContourDetector", /*speedup=*/true},
       {"adaptive_detect_vs_contour_detector", "BM_AdaptiveDetect", "BM_PeerContourDetector"},
       {"intake_vs_warm_memcpy_800x600", "BM_Intake/800/600", "BM_WarmMemcpy/800/600"},
       {"intake_vs_warm_memcpy_1600x1200", "BM_Intake/1600/1200", "BM_WarmMemcpy/1600/1200"},
       {"intake_vs_warm_memcpy_4096x3072", "BM_Intake/4096/3072", "BM_WarmMemcpy/4096/3072"}},
      {{"adaptive_detect_ms_per_frame_1600x1200", "BM_AdaptiveDetect"},
       {"detect", "BM_Detect"},
       {"grey_walk", "BM_GreyAndWalk"},
       {"reference", "BM_ReferenceDetect"},
       {"contour_detector", "BM_ContourDetector"},
       {"intake_800x600", "BM_Intake/800/600"},
       {"intake_1600x1200", "BM_Intake/1600/1200"},
       {"warm_memcpy_1600x1200", "BM_WarmMemcpy/1600/1200"},
       {"intake_4096x3072", "BM_Intake/4096/3072"},
       {"warm_memcpy_4096x3072", "BM_WarmMemcpy/4096/3072"}});
}
