// SPDX-License-Identifier: Apache-2.0
// The cost of one 1600 × 1200 MJPG frame of a real camera's main head against a bare TurboJPEG
// decode of the same bytes into one buffer:
//   frame_path_vs_decode      the live path as the dialog runs it on the main head, short of the
//                             painting on the GUI thread: the V4L2 backend's decode into the frame
//                             its receivers get, the preview's composition of the 430 × 502 picture
//                             (letterbox, stretch, the document's outline) and the detector's
//                             intake (the frame's copy; the scan runs on the detector's worker)
//   mjpg_decode_vs_turbojpeg  the V4L2 backend's decode and delivery alone, to a receiver that
//                             does nothing
//   mf_frame_vs_decode        the same through the Media Foundation backend's logic, from the read
//                             sample (a fake camera behind its system seam)
// then the simulated main head's delivered frame rate and the CPU it takes. The benchmarks run
// randomly interleaved, so that the load of a shared machine falls on all of them alike.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <QGuiApplication>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "detection/detect_rectangle.h"
#include "preview/show_video.h"
#include "ratio_main.h"
#include "ui/qt/drawing/preview_surface.h"
#include "video_device/frame_decoder.h"
#include "video_device/frame_hub.h"
#include "video_device/pull_stream_video.h"
#include "video_device/simulated/simulated_backend.h"
#include "video_device/simulated/simulated_scene.h"
#include "video_device/v4l2/v4l2_video.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

// A main-head picture as a UVC camera sends it: baseline 4:2:2 JPEG without Huffman tables.
const std::vector<uint8_t>& CameraFrame() {
  static const std::vector<uint8_t> jpeg = [] {
    const auto scene = velmora::MainHeadScene::Make(kWidth, kHeight, 6.0, "");
    std::vector<uint8_t> pixels(velmora::FrameBytes(kWidth, kHeight));
    std::minstd_rand random(1);
    scene->Render(pixels.data(), random);
    tjhandle handle = tjInitCompress();
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, pixels.data(), kWidth, velmora::FrameStride(kWidth), kHeight, TJPF_BGR,
                &encoded, &size, TJSAMP_422, 85, 0);
    std::vector<uint8_t> out(encoded, encoded + size);
    tjFree(encoded);
    tjDestroy(handle);
    // Drop the DHT segments, which come before the start of scan.
    std::vector<uint8_t> stripped(out.begin(), out.begin() + 2);
    size_t at = 2;
    while (at + 4 <= out.size() && out[at] == 0xFF && out[at + 1] != 0xDA) {
      const size_t length = (static_cast<size_t>(out[at + 2]) << 8) | out[at + 3];
      if (out[at + 1] != 0xC4) {
        stripped.insert(stripped.end(), out.begin() + static_cast<ptrdiff_t>(at),
                        out.begin() + static_cast<ptrdiff_t>(at + 2 + length));
      }
      at += 2 + length;
    }
    stripped.insert(stripped.end(), out.begin() + static_cast<ptrdiff_t>(at), out.end());
    return stripped;
  }();
  return jpeg;
}

class NullReceiver final : public velmora::IStreamReciver {
 public:
  int32_t ReceiveFrame(const uint8_t* data, int32_t, int32_t, int32_t) override {
    benchmark::DoNotOptimize(data[0]);
    return 0;
  }
};

void BM_BackendMjpgFrame(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = CameraFrame();
  velmora::FrameDecoder decoder;
  velmora::FrameHub hub(3, std::chrono::milliseconds(1000));
  NullReceiver receiver;
  hub.AddReceiver(&receiver);
  hub.BeginStream();
  const velmora::V4l2StreamFormat format{V4L2_PIX_FMT_MJPEG, kWidth, kHeight, 0};
  std::vector<uint8_t> frame;
  for (auto _ : state) {
    if (!velmora::DecodeCapturedFrame(decoder, format, jpeg.data(), jpeg.size(), frame)) {
      state.SkipWithError("frame did not decode");
      break;
    }
    hub.Deliver(frame, kWidth, kHeight);
  }
  hub.EndStream();
}
BENCHMARK(BM_BackendMjpgFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(velmora::bench::Repetitions(9));

// The main head's live path: decode, then the receivers in the dialog's order (the preview since
// start-up, the detector since the main head started), with the outline shown.
void BM_FramePath(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = CameraFrame();
  velmora::FrameDecoder decoder;
  velmora::FrameHub hub(3, std::chrono::milliseconds(1000));
  velmora::CShowVideo preview;
  preview.m_targetWindow = std::make_shared<velmora::ui::QtPreviewSurface>(430, 502, [] {});
  const float corners[8] = {212.5f, 180.0f, 1410.2f, 160.7f, 1432.0f, 1050.3f, 190.0f, 1070.9f};
  preview.m_showQuad = 1;
  velmora::CDetectRectangle detector;
  detector.m_threshold = 80;
  detector.m_enabled = 1;
  hub.AddReceiver(&preview);
  hub.AddReceiver(&detector);
  hub.BeginStream();
  const velmora::V4l2StreamFormat format{V4L2_PIX_FMT_MJPEG, kWidth, kHeight, 0};
  std::vector<uint8_t> frame;
  bool first = true;
  for (auto _ : state) {
    if (!velmora::DecodeCapturedFrame(decoder, format, jpeg.data(), jpeg.size(), frame)) {
      state.SkipWithError("frame did not decode");
      break;
    }
    hub.Deliver(frame, kWidth, kHeight);
    if (first) {
      // The first frame of the size clears the outline, as a detector's report then sets it.
      for (int i = 0; i < 8; ++i) {
        preview.m_quad[i] = corners[i];
      }
      first = false;
    }
  }
  hub.EndStream();
  hub.Disconnect();
  detector.StopWorker();
}
BENCHMARK(BM_FramePath)->Unit(benchmark::kMillisecond)->Repetitions(velmora::bench::Repetitions(9));

void BM_MfBackendMjpgFrame(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = CameraFrame();
  velmora::FrameDecoder decoder;
  velmora::FrameHub hub(3, std::chrono::milliseconds(1000));
  NullReceiver receiver;
  hub.AddReceiver(&receiver);
  hub.BeginStream();
  velmora::PullFormat format;
  format.layout = velmora::PullLayout::kMjpg;
  format.width = kWidth;
  format.height = kHeight;
  const velmora::PullSample sample{jpeg.data(), jpeg.size()};
  std::vector<uint8_t> frame;
  for (auto _ : state) {
    if (!velmora::DecodePulledSample(decoder, format, sample, frame)) {
      state.SkipWithError("frame did not decode");
      break;
    }
    hub.Deliver(frame, kWidth, kHeight);
  }
  hub.EndStream();
}
BENCHMARK(BM_MfBackendMjpgFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(velmora::bench::Repetitions(7));

void BM_BareTurboJpeg(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = CameraFrame();
  tjhandle handle = tjInitDecompress();
  std::vector<uint8_t> frame(velmora::FrameBytes(kWidth, kHeight));
  for (auto _ : state) {
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), frame.data(), kWidth,
                      velmora::FrameStride(kWidth), kHeight, TJPF_BGR, 0) != 0) {
      state.SkipWithError("frame did not decode");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  tjDestroy(handle);
}
BENCHMARK(BM_BareTurboJpeg)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(velmora::bench::Repetitions(9));

// Frames the simulated main head delivers over a timed window, and the process's CPU time in it.
void PrintSimulatedMainHead() {
  struct Counter final : velmora::IStreamReciver {
    int32_t ReceiveFrame(const uint8_t*, int32_t, int32_t, int32_t) override {
      std::lock_guard lock(mutex);
      ++frames;
      arrived.notify_all();
      return 0;
    }
    std::mutex mutex;
    std::condition_variable arrived;
    int64_t frames = 0;
  } counter;
  velmora::SimulatedBackend backend;
  velmora::IVideoOperate* video = backend.CreateVideoOperate();
  video->AddStreamReceiver(&counter);
  video->SelectDevice(velmora::kSimulatedMainName);
  if (video->StartStream(kWidth, kHeight, velmora::MEDIASUBTYPE_MJPG) != 0) {
    std::printf("simulated_main_head: did not start\n");
    video->Release();
    return;
  }
  {
    // Start the window after the first frame, so that the scene's one-off rendering is outside.
    std::unique_lock lock(counter.mutex);
    counter.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return counter.frames > 0; });
  }
  auto cpuSeconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  int64_t startFrames = 0;
  {
    std::lock_guard lock(counter.mutex);
    startFrames = counter.frames;
  }
  const double startCpu = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  // The measuring window: 4 s, 1 s in a brief run.
  std::this_thread::sleep_for(std::chrono::seconds(velmora::bench::BriefRun() ? 1 : 4));
  int64_t endFrames = 0;
  {
    std::lock_guard lock(counter.mutex);
    endFrames = counter.frames;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - startCpu;
  video->Release();
  std::printf("simulated_main_head_fps: %.1f\n",
              static_cast<double>(endFrames - startFrames) / wall);
  std::printf("simulated_main_head_cpu: %.1f%% of one core\n", 100.0 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The preview draws through Qt's raster engine, as in the dialog.
  QGuiApplication application(argc, argv);
  const int status = velmora::bench::RunAndPrintRatios(
      argc, argv,
      {{"frame_path_vs_decode", "BM_FramePath", "BM_BareTurboJpeg"},
       {"mjpg_decode_vs_turbojpeg", "BM_BackendMjpgFrame", "BM_BareTurboJpeg"},
       {"mf_frame_vs_decode", "BM_MfBackendMjpgFrame", "BM_BareTurboJpeg"}},
      {{"frame_path_1600x1200", "BM_FramePath"},
       {"backend_mjpg_frame_1600x1200", "BM_BackendMjpgFrame"},
       {"mf_backend_mjpg_frame_1600x1200", "BM_MfBackendMjpgFrame"},
       {"bare_turbojpeg_1600x1200", "BM_BareTurboJpeg"}});
  PrintSimulatedMainHead();
  return status;
}
