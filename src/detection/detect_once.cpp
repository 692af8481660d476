// SPDX-License-Identifier: Apache-2.0
#include "detection/detect_once.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace velmora::detection {
namespace {

// Copies the report of the first rectangle event, on the worker's thread, as the dialog does.
class ReportCopy final : public IEventListener {
 public:
  int32_t OnEvent(uint32_t code, const void* payload, const void* extra) override {
    if (code != EVT_RECT_DETECTED || payload == nullptr || extra == nullptr) {
      return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_received) {
      const float* corners = static_cast<const float*>(payload);
      std::copy(corners, corners + 8, m_result.corners);
      m_result.angle = *static_cast<const float*>(extra);
      m_received = true;
      m_arrived.notify_all();
    }
    return 0;
  }

  std::optional<OneDetection> Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_arrived.wait_for(lock, timeout, [this] { return m_received; })) {
      return std::nullopt;
    }
    return m_result;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  bool m_received = false;
  OneDetection m_result;
};

}  // namespace

std::optional<OneDetection> DetectOnce(const uint8_t* data, int32_t width, int32_t height,
                                       int32_t length, const ScanSettings& settings,
                                       std::chrono::milliseconds timeout, Method method) {
  ReportCopy listener;  // outlives the detector, whose destructor waits for its worker
  CDetectRectangle detector;
  detector.m_threshold = settings.threshold;
  detector.m_xOff = settings.xOff;
  detector.m_yOff = settings.yOff;
  detector.SetMethod(method);
  detector.AddListener(&listener);
  detector.m_enabled = 1;
  detector.ReceiveFrame(data, width, height, length);
  // Not busy and no run finished: the frame was not taken. (A run clears busy only after it has
  // counted itself.)
  if (!detector.IsBusy() && detector.LastReport().runs == 0) {
    return std::nullopt;
  }
  std::optional<OneDetection> result = listener.Wait(timeout);
  if (result && detector.WaitUntilIdle(timeout)) {
    const DetectionReport report = detector.LastReport();
    result->points = report.points;
    result->found = report.found;
    return result;
  }
  return std::nullopt;
}

}  // namespace velmora::detection
