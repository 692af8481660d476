#include "capture/capture_geometry.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace velmora {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Corners beyond this distance from the origin lie outside any frame the library handles; they
// are refused rather than carried through integer conversions that could overflow.
constexpr float kCornerLimit = 16777216.0f;

}  // namespace

float AdjustDeskewAngle(float angle) {
  if (angle <= -45.0f) {
    return angle + 90.0f;
  }
  return angle;
}

std::optional<DeskewGeometry> ComputeDeskewGeometry(int32_t width, int32_t height, float angle) {
  if (!std::isfinite(angle) || width <= 0 || height <= 0) {
    return std::nullopt;
  }
  DeskewGeometry geometry;
  const double theta = static_cast<double>(angle) * kPi / 180.0;
  geometry.cosTheta = std::cos(theta);
  geometry.sinTheta = std::sin(theta);
  const double absCos = std::fabs(geometry.cosTheta);
  const double absSin = std::fabs(geometry.sinTheta);
  const double canvasWidth = width * absCos + height * absSin;
  const double canvasHeight = width * absSin + height * absCos;
  if (!(canvasWidth < INT32_MAX) || !(canvasHeight < INT32_MAX)) {
    return std::nullopt;
  }
  geometry.canvasWidth = static_cast<int32_t>(canvasWidth);
  geometry.canvasHeight = static_cast<int32_t>(canvasHeight);
  geometry.centreX = static_cast<float>(width / 2);
  geometry.centreY = static_cast<float>(height / 2);
  geometry.offsetX = (geometry.canvasWidth - width) / 2;
  geometry.offsetY = (geometry.canvasHeight - height) / 2;
  return geometry;
}

cv::Matx23f DeskewMatrix(const DeskewGeometry& geometry, float angle) {
  const cv::Mat rotation =
      cv::getRotationMatrix2D(cv::Point2f(geometry.centreX, geometry.centreY), angle, 1.0);
  cv::Matx23f matrix;
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column) {
      matrix(row, column) = static_cast<float>(rotation.at<double>(row, column));
    }
  }
  matrix(0, 2) += static_cast<float>(geometry.offsetX);
  matrix(1, 2) += static_cast<float>(geometry.offsetY);
  return matrix;
}

int64_t RoundHalfToEven(double value) {
  const double floor = std::floor(value);
  const double fraction = value - floor;
  auto result = static_cast<int64_t>(floor);
  if (fraction > 0.5 || (fraction == 0.5 && result % 2 != 0)) {
    ++result;
  }
  return result;
}

std::optional<CanvasPoint> MapCornerToCanvas(float x, float y, float divisor,
                                             const DeskewGeometry& geometry) {
  const float relativeX = x / divisor - geometry.centreX;
  const float relativeY = y / divisor - geometry.centreY;
  if (!(std::fabs(relativeX) < kCornerLimit) || !(std::fabs(relativeY) < kCornerLimit)) {
    return std::nullopt;
  }
  const auto u = static_cast<int32_t>(relativeX);
  const auto v = static_cast<int32_t>(relativeY);
  const double cx = geometry.centreX;
  const double cy = geometry.centreY;
  CanvasPoint point;
  point.x = RoundHalfToEven(cx + u * geometry.cosTheta + v * geometry.sinTheta) + geometry.offsetX;
  point.y = RoundHalfToEven(cy + v * geometry.cosTheta - u * geometry.sinTheta) + geometry.offsetY;
  return point;
}

std::optional<CropRegion> CropRectOnCanvas(const std::array<float, 8>& corners, float divisor,
                                           const DeskewGeometry& geometry) {
  std::array<CanvasPoint, 4> points;
  for (size_t k = 0; k < points.size(); ++k) {
    const std::optional<CanvasPoint> point =
        MapCornerToCanvas(corners[2 * k], corners[2 * k + 1], divisor, geometry);
    if (!point) {
      return std::nullopt;
    }
    points[k] = *point;
  }
  CropRegion rect;
  rect.left = geometry.canvasWidth;
  rect.top = geometry.canvasHeight;
  for (const CanvasPoint& point : points) {
    rect.left = std::min(rect.left, point.x);
    rect.top = std::min(rect.top, point.y);
  }
  rect.width = std::llabs(points[2].x - points[0].x);
  rect.height = std::llabs(points[3].y - points[1].y);
  return rect;
}

std::optional<CropRegion> ClipToCanvas(const CropRegion& rect, int32_t canvasWidth,
                                       int32_t canvasHeight) {
  const int64_t left = std::max<int64_t>(rect.left, 0);
  const int64_t top = std::max<int64_t>(rect.top, 0);
  const int64_t right = std::min<int64_t>(rect.left + rect.width, canvasWidth);
  const int64_t bottom = std::min<int64_t>(rect.top + rect.height, canvasHeight);
  if (right - left < 1 || bottom - top < 1) {
    return std::nullopt;
  }
  return CropRegion{left, top, right - left, bottom - top};
}

}  // namespace velmora
