// SPDX-License-Identifier: Apache-2.0
#include "capture/capture_settings.h"

#include <algorithm>
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "capture/capture_geometry.h"
#include "capture/cx_image.h"
#include "core/diagnostics.h"
#include "core/serial_region.h"
#include "platform/file_name.h"

namespace velmora {
namespace {

// The frame as an image over its own pixels, without a copy. The image is only ever read.
cv::Mat WrapFrame(const FrameInfo& frame) {
  const int32_t stride = FrameStride(frame.width);
  if (frame.pixels == nullptr || stride == 0 || frame.height <= 0) {
    return {};
  }
  return cv::Mat(frame.height, frame.width, CV_8UC3, const_cast<uint8_t*>(frame.pixels),
                 static_cast<size_t>(stride));
}

// Turns `working` so that the reported box stands upright on a canvas and returns the box's part
// of the canvas. Returns `working` itself when there is nothing to cut out: no usable report, or a
// crop rectangle with less than one pixel each way inside the canvas.
cv::Mat DeskewAndCrop(cv::Mat working, const RectangleReport& report, float boxDivisor) {
  const std::optional<DeskewGeometry> geometry =
      ComputeDeskewGeometry(working.cols, working.rows, report.angle);
  if (!geometry) {
    return working;
  }
  const std::optional<CropRegion> rect = CropRectOnCanvas(report.corners, boxDivisor, *geometry);
  const std::optional<CropRegion> clipped =
      rect ? ClipToCanvas(*rect, geometry->canvasWidth, geometry->canvasHeight) : std::nullopt;
  if (!clipped) {
    return working;
  }
  cv::Mat canvas;
  const cv::Size canvasSize(geometry->canvasWidth, geometry->canvasHeight);
  cv::warpAffine(working, canvas, DeskewMatrix(*geometry, report.angle), canvasSize,
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  working.release();
  // A view of the canvas; the canvas itself goes once the picture has taken its copy.
  return canvas(cv::Rect(static_cast<int>(clipped->left), static_cast<int>(clipped->top),
                         static_cast<int>(clipped->width), static_cast<int>(clipped->height)));
}

// The reported quadrilateral warped upright; `working` itself when the report is "no document" or
// no usable outline.
cv::Mat PerspectiveCropOf(cv::Mat working, const RectangleReport& report, float boxDivisor) {
  const std::optional<PerspectiveCrop> crop =
      ComputePerspectiveCrop(report.corners, boxDivisor, working.cols, working.rows);
  if (!crop) {
    if (std::any_of(report.corners.begin(), report.corners.end(),
                    [](float value) { return value != 0.0f; })) {
      Diagnose(
          "the detected outline is no convex quadrilateral inside the picture; the picture "
          "is saved uncropped");
    }
    return working;
  }
  return WarpPerspectiveCrop(working, *crop);
}

}  // namespace

void CaptureSettings::RecordRectangle(const float* corners, const float* reportedAngle) {
  if (corners == nullptr || reportedAngle == nullptr) {
    return;
  }
  MutexLock lock(m_reportMutex);
  boxPoints.store(corners);
  angle.store(*reportedAngle);
  for (size_t i = 0; i < m_report.corners.size(); ++i) {
    m_report.corners[i] = corners[i];
  }
  m_report.angle = *reportedAngle;
}

std::optional<RectangleReport> CaptureSettings::TakeReportForDeskew() {
  MutexLock lock(m_reportMutex);
  if (boxPoints.load() == nullptr) {
    return std::nullopt;
  }
  const float adjusted = AdjustDeskewAngle(m_report.angle);
  if (adjusted != m_report.angle) {
    m_report.angle = adjusted;
    angle.store(adjusted);
  }
  return m_report;
}

std::optional<RectangleReport> CaptureSettings::TakeReport() {
  MutexLock lock(m_reportMutex);
  if (boxPoints.load() == nullptr) {
    return std::nullopt;
  }
  return m_report;
}

int32_t CaptureSettings::SavePhoto(std::u16string path, FrameInfo frame) {
  try {
    const bool downscaled = downscale.load() != 0;
    const bool cropped = autoCrop.load() != 0;
    const bool halved = downscaleFactor.load() != kFullResolutionFactor;
    const bool perspective = perspectiveCrop.load() != 0;
    const int32_t quality = jpegQuality.load();
    cv::Mat wrapped = WrapFrame(frame);
    if (wrapped.empty()) {
      return 0;
    }
    // Each stage releases its input as soon as its output exists. Without the downscale the
    // working image is the wrapped frame itself: every later stage only reads it.
    // The scale and the deskew run on this thread only: OpenCV's worker pool, once started, would
    // outlive the library (see imaging::RunSerially).
    cv::Mat working;
    imaging::RunSerially([&] {
      if (downscaled && halved) {
        cv::resize(wrapped, working, cv::Size(kDownscaledWidth, kDownscaledHeight), 0.0, 0.0,
                   cv::INTER_LINEAR);
        wrapped.release();
      } else {
        working = std::move(wrapped);
      }
      if (cropped && perspective) {
        if (const std::optional<RectangleReport> report = TakeReport()) {
          working = PerspectiveCropOf(std::move(working), *report,
                                      downscaled && halved ? kDownscaledBoxDivisor : 1.0f);
        }
      } else if (cropped) {
        if (const std::optional<RectangleReport> report = TakeReportForDeskew()) {
          working = DeskewAndCrop(std::move(working), *report,
                                  downscaled && halved ? kDownscaledBoxDivisor : 1.0f);
        }
      }
    });

    CxImage picture(0);
    picture.CreateFromArray(working.data, static_cast<uint32_t>(working.cols),
                            static_cast<uint32_t>(working.rows), 8 * working.channels(),
                            static_cast<uint32_t>(working.step[0]), true);
    working.release();

    // The name the file system will store ("dot.jpg." is stored as dot.jpg and must hold a JPEG).
    const std::u16string stored = platform::StoredFileName(path);
    const uint32_t formatCode = FormatCodeForPath(stored);
    if (formatCode == CxImage::kFormatJpeg) {
      picture.SetJpegQuality(
          static_cast<uint8_t>(quality >= 1 && quality <= 100 ? quality : kStandardJpegQuality));
    }
    picture.Save(stored, formatCode);
    picture.Destroy();
  } catch (const std::exception&) {
    // Nothing is written when any stage fails: the file is only ever renamed into place whole.
  }
  return 0;
}

}  // namespace velmora
