// SPDX-License-Identifier: Apache-2.0
#include "detection/detect_rectangle.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/thread_name.h"

namespace velmora {
namespace detection {

int32_t Margin(float fraction, int32_t size) {
  double product = static_cast<double>(fraction) * static_cast<double>(size);
  if (!(product > 0.0)) {  // negative, zero or NaN
    product = 0.0;
  }
  if (product > static_cast<double>(size)) {
    product = static_cast<double>(size);
  }
  // Saturated: the whole of the largest side plus 1 does not fit in 32 bits.
  return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(product) + 1, INT32_MAX));
}

int32_t LineStep(int32_t width, int32_t height) {
  return std::min(width, height) / 128 + 1;
}

namespace {

// Number of samples of a walk over `span` pixels (from its first sample, exclusive of the far
// limit) with kSampleSpacing between samples.
int32_t SampleCount(int64_t span) {
  return span > 0 ? static_cast<int32_t>((span + kSampleSpacing - 1) / kSampleSpacing) : 0;
}

// The samples of one walk: sample i is the pixel at first + i * delta bytes.
struct Line {
  const uint8_t* first;
  ptrdiff_t delta;
  int32_t count;
  int32_t threshold;

  bool Bright(int32_t i) const {
    return static_cast<int32_t>(GreyAt(first + i * delta)) > threshold;
  }

  // Index of the sample at which the walk's counter first reaches kBrightRun, that is the first
  // e with samples e - 9 .. e all bright, or -1. Equal to counting sample by sample, but it reads
  // the last sample of each candidate window first and, on a dark one, skips past it: over a dark
  // desk it reads one sample in kBrightRun.
  int32_t FindRun() const {
    // Invariant: every window ending before start + kBrightRun - 1 holds a dark sample, and the
    // samples start .. knownBright - 1 are bright.
    int32_t start = 0;
    int32_t knownBright = 0;
    while (start + kBrightRun - 1 < count) {
      int32_t j = start + kBrightRun - 1;
      while (j >= knownBright && Bright(j)) {
        --j;
      }
      if (j < knownBright) {
        return start + kBrightRun - 1;
      }
      // Sample j is dark: every window that holds it fails. The samples after it that were just
      // read are bright.
      knownBright = start + kBrightRun;
      start = j + 1;
    }
    return -1;
  }
};

}  // namespace

int32_t ScanSide(const cv::Mat& frame, int32_t side, const ScanSettings& settings,
                 std::vector<cv::Point2f>& points) {
  if (frame.empty() || frame.dims != 2 || frame.type() != CV_8UC3) {
    return 0;
  }
  const int32_t w = frame.cols;
  const int32_t h = frame.rows;
  const int32_t step = LineStep(w, h);
  const int32_t mx = Margin(settings.xOff, w);
  const int32_t my = Margin(settings.yOff, h);
  const ptrdiff_t stride = static_cast<ptrdiff_t>(frame.step[0]);
  const ptrdiff_t down = kSampleSpacing * stride;
  const ptrdiff_t right = kSampleSpacing * 3;
  auto pixel = [&](int32_t x, int32_t y) {
    return frame.data + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * 3;
  };
  // Walks run over [my, h - my) or (my, h - my] in rows and likewise in columns.
  const int32_t rowSamples = SampleCount(static_cast<int64_t>(h) - 2 * static_cast<int64_t>(my));
  const int32_t columnSamples = SampleCount(static_cast<int64_t>(w) - 2 * static_cast<int64_t>(mx));
  if ((side % 2 == 0 ? rowSamples : columnSamples) == 0) {
    return 0;  // no walk of this side has a sample
  }
  const size_t before = points.size();

  switch (side) {
    case 0:  // top edge: columns from the right, walking down from row my
      for (int32_t x = w - mx; x > mx; x -= step) {
        const int32_t e = Line{pixel(x, my), down, rowSamples, settings.threshold}.FindRun();
        const int32_t t = my + kSampleSpacing * e;
        if (e >= 0 && t >= 0 && t < h - kRunBack) {
          points.emplace_back(static_cast<float>(x), static_cast<float>(t - kRunBack));
        }
      }
      break;
    case 1:  // left edge: rows from the top, walking right from column mx
      for (int32_t y = my; y < h - my; y += step) {
        const int32_t e = Line{pixel(mx, y), right, columnSamples, settings.threshold}.FindRun();
        const int32_t t = mx + kSampleSpacing * e;
        if (e >= 0 && t >= 0 && t < w - kRunBack) {
          points.emplace_back(static_cast<float>(t - kRunBack), static_cast<float>(y));
        }
      }
      break;
    case 2:  // bottom edge: columns from the left, walking up from row h - my
      for (int32_t x = mx; x < w - mx; x += step) {
        const int32_t e = Line{pixel(x, h - my), -down, rowSamples, settings.threshold}.FindRun();
        const int32_t t = h - my - kSampleSpacing * e;
        if (e >= 0 && t <= h - 1 && t > kRunBack) {
          points.emplace_back(static_cast<float>(x), static_cast<float>(t + kRunBack));
        }
      }
      break;
    case 3:  // right edge: rows from the bottom, walking left from column w - mx
      for (int32_t y = h - my; y > my; y -= step) {
        const int32_t e =
            Line{pixel(w - mx, y), -right, columnSamples, settings.threshold}.FindRun();
        const int32_t t = w - mx - kSampleSpacing * e;
        if (e >= 0 && t <= w - 1 && t > kRunBack) {
          points.emplace_back(static_cast<float>(t + kRunBack), static_cast<float>(y));
        }
      }
      break;
    default:
      break;
  }
  return static_cast<int32_t>(points.size() - before);
}

cv::RotatedRect NormaliseBox(cv::RotatedRect box) {
  if (!std::isfinite(box.angle)) {
    return box;
  }
  // Whole turns first, which swap nothing: an angle far from the range would otherwise take
  // countless steps of 90, or none at all once 90 is below its precision. fmod is exact.
  box.angle = std::fmod(box.angle, 360.0f);
  while (box.angle >= 0.0f) {
    box.angle -= 90.0f;
    std::swap(box.size.width, box.size.height);
  }
  while (box.angle < -90.0f) {
    box.angle += 90.0f;
    std::swap(box.size.width, box.size.height);
  }
  return box;
}

bool FitRectangle(const std::vector<cv::Point2f>& points, float corners[8], float& angle) {
  std::fill(corners, corners + 8, 0.0f);
  if (points.size() <= kMinFitPoints) {
    return false;
  }
  const cv::RotatedRect box = NormaliseBox(cv::minAreaRect(points));
  cv::Point2f vertices[4];
  box.points(vertices);
  for (int32_t i = 0; i < 4; ++i) {
    corners[2 * i] = vertices[i].x;
    corners[2 * i + 1] = vertices[i].y;
  }
  angle = box.angle;
  return true;
}

}  // namespace detection

namespace {

// Copies `bytes` bytes with stores that bypass the cache where the processor has them (SSE2): the
// copy is read back only along the scan's sparse lines, and written through the cache it would
// push out the frame that the other receivers are still reading and the decoder's next output.
void CopyPastTheCache(uint8_t* target, const uint8_t* source, size_t bytes) {
#if defined(__SSE2__)
  constexpr size_t kBlock = 64;
  const size_t misalignment = reinterpret_cast<uintptr_t>(target) % 16;
  const size_t head = std::min(bytes, misalignment == 0 ? 0 : 16 - misalignment);
  std::memcpy(target, source, head);
  size_t at = head;
  for (; at + kBlock <= bytes; at += kBlock) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(target + at), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(target + at + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(target + at + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(target + at + 48), d);
  }
  std::memcpy(target + at, source + at, bytes - at);
  _mm_sfence();  // the streamed stores are visible before the frame is handed over
#else
  std::memcpy(target, source, bytes);
#endif
}

}  // namespace

CDetectRectangle::CDetectRectangle() = default;

CDetectRectangle::~CDetectRectangle() {
  {
    MutexLock lock(m_handoffLock);
    m_closing = true;
  }
  StopWorker();
}

void CDetectRectangle::StopWorker() {
  std::thread worker;
  {
    MutexLock lock(m_handoffLock);
    m_stopping = true;
    worker = std::move(m_worker);
  }
  m_frameHanded.NotifyAll();
  if (worker.joinable()) {
    worker.join();
  }
  MutexLock lock(m_handoffLock);
  m_stopping = false;
  // No worker is left to scan a frame, and none comes before the next intake, which makes a new
  // buffer: keep none meanwhile.
  m_heldFrame.release();
  m_spareBuffer.release();
}

void CDetectRectangle::DropHeldFrame() {
  if (!m_heldFrame.empty()) {
    m_spareBuffer = std::move(m_heldFrame);
    m_heldFrame = cv::Mat();
  }
}

int32_t CDetectRectangle::ReceiveFrame(const uint8_t* data, int32_t width, int32_t height,
                                       int32_t length) {
  bool handed = false;
  try {
    MutexLock lock(m_handoffLock);
    if (!m_heldFrame.empty()) {
      return 0;
    }
    if (data == nullptr || width <= 0 || height <= 0) {
      return 0;
    }
    if (m_enabled.load(std::memory_order_relaxed) == 0 || m_closing || m_stopping) {
      return 0;
    }
    // A buffer shorter than the frame layout says would be read past its end.
    const size_t bytes = FrameBytes(width, height);
    if (bytes == 0 || length < 0 || static_cast<size_t>(length) < bytes) {
      return 0;
    }
    const cv::Mat wrapped(height, width, CV_8UC3, const_cast<uint8_t*>(data),
                          static_cast<size_t>(FrameStride(width)));
    // The buffer of the last dropped frame is reused: a fresh one would be faulted in page by
    // page on every copy. The slot takes the copy only once it is complete, so a copy that
    // fails for want of memory leaves no frame held.
    cv::Mat copy = std::move(m_spareBuffer);
    copy.create(height, width, CV_8UC3);
    if (copy.isContinuous() && static_cast<int32_t>(copy.step[0]) == FrameStride(width)) {
      CopyPastTheCache(copy.data, data, bytes);
    } else {
      wrapped.copyTo(copy);
    }
    m_heldFrame = std::move(copy);
    if (m_busy != 0) {
      // The run under way is notifying; it drops this frame unscanned when it ends.
      return 0;
    }
    m_busy = 1;
    if (m_workerAlive) {
      handed = true;  // the worker is waiting, or about to: woken below, outside the lock
    } else {
      // The previous worker, if any, has left its loop under this lock and only returns now.
      if (m_worker.joinable()) {
        m_worker.join();
      }
      try {
        m_worker = std::thread(&CDetectRectangle::DetectThreadProc, this);
        m_workerAlive = true;
      } catch (const std::exception&) {
        m_busy = 0;
        DropHeldFrame();
      }
    }
  } catch (const std::exception&) {
    // cv::Exception or std::bad_alloc from the copy: the frame is dropped.
  }
  if (handed) {
    m_frameHanded.NotifyOne();
  }
  return 0;
}

int32_t CDetectRectangle::AddListener(IEventListener* listener) {
  MutexLock lock(m_listenerLock);
  if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) {
    return kErrListenerAlreadyRegistered;
  }
  m_listeners.push_back(listener);
  return 0;
}

void CDetectRectangle::RemoveListener(IEventListener* listener) {
  MutexLock lock(m_listenerLock);
  const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
  if (it != m_listeners.end()) {
    m_listeners.erase(it);
  }
}

DetectionReport CDetectRectangle::LastReport() const {
  DetectionReport report;
  MutexLock lock(m_reportLock);
  std::copy(m_corners, m_corners + 8, report.corners);
  report.angle = m_angle;
  report.points = m_pointCount;
  report.found = m_found;
  report.runs = m_runs;
  return report;
}

bool CDetectRectangle::IsBusy() const {
  MutexLock lock(m_handoffLock);
  return m_busy != 0;
}

bool CDetectRectangle::HoldsFrame() const {
  MutexLock lock(m_handoffLock);
  return !m_heldFrame.empty();
}

bool CDetectRectangle::WaitUntilIdle(std::chrono::milliseconds timeout) const {
  MutexLock lock(m_handoffLock);
  return m_idleChanged.WaitFor(lock, timeout,
                               [this]() VELMORA_REQUIRES(m_handoffLock) { return m_busy == 0; });
}

bool CDetectRectangle::HoldsWorker() const {
  MutexLock lock(m_handoffLock);
  return m_worker.joinable();
}

void CDetectRectangle::SetRunHookForTesting(std::function<void()> hook) {
  MutexLock lock(m_handoffLock);
  m_runHook = std::move(hook);
}

void CDetectRectangle::RunOnce() {
  try {
    std::function<void()> hook;
    {
      MutexLock lock(m_handoffLock);
      hook = m_runHook;
    }
    if (hook) {
      hook();
    }
    Detect();
  } catch (...) {
    // Nothing may leave the worker. Detect catches its own scan and fit failures; what ends up
    // here comes from a listener (the later ones are not notified) or the test hook.
  }
}

void CDetectRectangle::DetectThreadProc() {
  platform::NameCurrentThread("velmora-detect");
  // A new worker starts a new series of frames (after a pause, a switch of heads or the end of a
  // dialog run): the adaptive outline of the last series is no guide to it.
  m_adaptive.Reset();
  MutexLock lock(m_handoffLock);
  for (;;) {
    // Intake sets m_busy when it hands over a frame; m_stopping asks the worker to end.
    m_frameHanded.WaitFor(lock, kWorkerIdleTimeout, [this]() VELMORA_REQUIRES(m_handoffLock) {
      return m_busy != 0 || m_stopping;
    });
    if (m_busy == 0) {
      break;  // no frame came in time, or the worker is to end
    }
    lock.Unlock();
    RunOnce();
    lock.Lock();
    DropHeldFrame();  // a frame taken during the notification is dropped unscanned
    const bool enabled = m_enabled.load(std::memory_order_relaxed) != 0;
    if (!enabled) {
      m_spareBuffer.release();  // detection is off: keep no frame buffer
    }
    m_busy = 0;
    m_idleChanged.NotifyAll();
    if (!enabled || m_stopping) {
      break;  // detection is off: the next frame that is taken starts a new worker
    }
  }
  m_workerAlive = false;
}

void CDetectRectangle::SetMethod(detection::Method method) {
  m_method.store(method, std::memory_order_relaxed);
}

detection::Method CDetectRectangle::GetMethod() const {
  return m_method.load(std::memory_order_relaxed);
}

bool CDetectRectangle::DetectAdaptive(float corners[8], float& angle) {
  const int32_t w = m_heldFrame.cols;
  const int32_t h = m_heldFrame.rows;
  // The margins bound the search as they bound the classic scan.
  const int32_t mx = detection::Margin(m_xOff.load(std::memory_order_relaxed), w);
  const int32_t my = detection::Margin(m_yOff.load(std::memory_order_relaxed), h);
  const cv::Rect region(mx, my, std::max(0, w - 2 * mx), std::max(0, h - 2 * my));
  if (!m_adaptive.Detect(m_heldFrame, region, corners)) {
    return false;  // eight zeros; the angle stays
  }
  std::vector<cv::Point2f> quad;
  for (int32_t i = 0; i < 4; ++i) {
    quad.emplace_back(corners[2 * i], corners[2 * i + 1]);
  }
  angle = detection::NormaliseBox(cv::minAreaRect(quad)).angle;
  return true;
}

void CDetectRectangle::Detect() {
  // Only this worker empties the held slot, and intake fills it only when it is empty, so the
  // frame can be read here without the lock.
  if (m_heldFrame.empty()) {
    return;
  }
  float corners[8] = {};
  float angle = 0.0f;
  {
    MutexLock lock(m_reportLock);
    angle = m_angle;
  }
  int32_t pointCount = 0;
  bool found = false;
  const detection::Method method = m_method.load(std::memory_order_relaxed);
  if (method != m_lastMethod) {
    m_adaptive.Reset();  // the outline of the other method's runs is no earlier frame of its own
    m_lastMethod = method;
  }
  try {
    if (method == detection::Method::kAdaptive) {
      found = DetectAdaptive(corners, angle);
      pointCount = found ? 4 : 0;
    } else {
      std::vector<cv::Point2f> points;
      points.reserve(600);
      for (int32_t side = 0; side < 4; ++side) {
        const detection::ScanSettings settings{m_threshold.load(std::memory_order_relaxed),
                                               m_xOff.load(std::memory_order_relaxed),
                                               m_yOff.load(std::memory_order_relaxed)};
        detection::ScanSide(m_heldFrame, side, settings, points);
      }
      pointCount = static_cast<int32_t>(points.size());
      found = detection::FitRectangle(points, corners, angle);
    }
  } catch (const std::exception&) {  // cv::Exception included
    std::fill(corners, corners + 8, 0.0f);
    found = false;
  }
  {
    MutexLock lock(m_reportLock);
    std::copy(corners, corners + 8, m_corners);
    m_angle = angle;
    m_pointCount = pointCount;
    m_found = found;
    ++m_runs;
  }
  {
    MutexLock lock(m_handoffLock);
    DropHeldFrame();
  }
  std::vector<IEventListener*> listeners;
  {
    MutexLock lock(m_listenerLock);
    listeners = m_listeners;
  }
  for (IEventListener* listener : listeners) {
    if (listener != nullptr) {
      listener->OnEvent(EVT_RECT_DETECTED, m_corners, &m_angle);
    }
  }
}

}  // namespace velmora
