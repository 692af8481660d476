#include "capture/capture_settings.h"

namespace velmora {

void CaptureSettings::RecordRectangle(const float* corners, const float* reportedAngle) {
  if (corners == nullptr || reportedAngle == nullptr) {
    return;
  }
  std::lock_guard lock(m_reportMutex);
  boxPoints.store(corners);
  angle.store(*reportedAngle);
  for (size_t i = 0; i < m_report.corners.size(); ++i) {
    m_report.corners[i] = corners[i];
  }
  m_report.angle = *reportedAngle;
}

std::optional<RectangleReport> CaptureSettings::TakeReportForDeskew() {
  std::lock_guard lock(m_reportMutex);
  if (boxPoints.load() == nullptr) {
    return std::nullopt;
  }
  return m_report;
}

int32_t CaptureSettings::SavePhoto(std::u16string /*path*/, FrameInfo /*frame*/) {
  return 0;
}

}  // namespace velmora
