// SPDX-License-Identifier: Apache-2.0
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

// A perspective crop's outline may reach this share of the working image's size beyond its
// border (a page lying partly outside the frame); farther, the report is refused.
constexpr double kOutlineReachBeyondImage = 0.25;
// The shortest side a picture of the page may have, in pixels.
constexpr double kMinPictureSide = 2.0;

struct Point {
  double x = 0;
  double y = 0;
};

double Cross(Point a, Point b, Point c) {
  return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

double Distance(Point a, Point b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

// Convex and clockwise on the screen (y downwards): every turn from one side to the next bends the
// same way, with some area.
bool ConvexClockwise(const std::array<Point, 4>& p) {
  for (size_t k = 0; k < 4; ++k) {
    if (!(Cross(p[k], p[(k + 1) % 4], p[(k + 2) % 4]) > 0.0)) {
      return false;
    }
  }
  return true;
}

// The outline with every side moved `inset` inward: each corner is where its two moved sides
// meet. Nothing when two neighbouring sides are parallel.
std::optional<std::array<Point, 4>> InsetOutline(const std::array<Point, 4>& p, double inset) {
  // Side k runs from p[k] to p[k + 1]; for a clockwise outline on the screen its inward normal is
  // its direction turned by +90 degrees (y downwards).
  std::array<Point, 4> start;
  std::array<Point, 4> direction;
  for (size_t k = 0; k < 4; ++k) {
    const Point a = p[k];
    const Point b = p[(k + 1) % 4];
    const double length = Distance(a, b);
    if (!(length > 0.0)) {
      return std::nullopt;
    }
    direction[k] = {(b.x - a.x) / length, (b.y - a.y) / length};
    start[k] = {a.x - direction[k].y * inset, a.y + direction[k].x * inset};
  }
  std::array<Point, 4> moved;
  for (size_t k = 0; k < 4; ++k) {
    // Corner k joins side k - 1 and side k.
    const size_t before = (k + 3) % 4;
    const Point d1 = direction[before];
    const Point d2 = direction[k];
    const double denominator = d1.x * d2.y - d1.y * d2.x;
    if (std::fabs(denominator) < 1e-9) {
      return std::nullopt;
    }
    const double t =
        ((start[k].x - start[before].x) * d2.y - (start[k].y - start[before].y) * d2.x) /
        denominator;
    moved[k] = {start[before].x + t * d1.x, start[before].y + t * d1.y};
  }
  return moved;
}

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

std::optional<PerspectiveCrop> ComputePerspectiveCrop(const std::array<float, 8>& corners,
                                                      float divisor, int32_t workingWidth,
                                                      int32_t workingHeight) {
  if (!(divisor > 0.0f) || !std::isfinite(divisor) || workingWidth <= 0 || workingHeight <= 0) {
    return std::nullopt;
  }
  bool anyNonZero = false;
  for (const float value : corners) {
    if (!std::isfinite(value)) {
      return std::nullopt;
    }
    anyNonZero = anyNonZero || value != 0.0f;
  }
  if (!anyNonZero) {
    return std::nullopt;  // no document
  }
  // Onto the working image: a pixel centre x of the frame lies at (x + 0.5) / d - 0.5 in an image
  // scaled by 1 / d.
  const double reachX = workingWidth * kOutlineReachBeyondImage;
  const double reachY = workingHeight * kOutlineReachBeyondImage;
  std::array<Point, 4> outline;
  for (size_t k = 0; k < 4; ++k) {
    outline[k] = {(corners[2 * k] + 0.5) / divisor - 0.5,
                  (corners[2 * k + 1] + 0.5) / divisor - 0.5};
    if (outline[k].x < -reachX || outline[k].x > workingWidth + reachX || outline[k].y < -reachY ||
        outline[k].y > workingHeight + reachY) {
      return std::nullopt;
    }
  }
  if (!ConvexClockwise(outline)) {
    return std::nullopt;
  }
  const double width =
      std::max(Distance(outline[0], outline[1]), Distance(outline[3], outline[2])) -
      2.0 * kPerspectiveInset;
  const double height =
      std::max(Distance(outline[0], outline[3]), Distance(outline[1], outline[2])) -
      2.0 * kPerspectiveInset;
  if (!(width >= kMinPictureSide) || !(height >= kMinPictureSide)) {
    return std::nullopt;
  }
  const std::optional<std::array<Point, 4>> inset = InsetOutline(outline, kPerspectiveInset);
  if (!inset || !ConvexClockwise(*inset)) {
    return std::nullopt;
  }
  PerspectiveCrop crop;
  crop.width = static_cast<int32_t>(std::lround(width));
  crop.height = static_cast<int32_t>(std::lround(height));
  // The outline's corners go to the outer corners of the picture's corner pixels.
  const double right = crop.width - 0.5;
  const double bottom = crop.height - 0.5;
  const cv::Point2f from[4] = {
      {static_cast<float>((*inset)[0].x), static_cast<float>((*inset)[0].y)},
      {static_cast<float>((*inset)[1].x), static_cast<float>((*inset)[1].y)},
      {static_cast<float>((*inset)[2].x), static_cast<float>((*inset)[2].y)},
      {static_cast<float>((*inset)[3].x), static_cast<float>((*inset)[3].y)}};
  const cv::Point2f to[4] = {{-0.5f, -0.5f},
                             {static_cast<float>(right), -0.5f},
                             {static_cast<float>(right), static_cast<float>(bottom)},
                             {-0.5f, static_cast<float>(bottom)}};
  const cv::Mat matrix = cv::getPerspectiveTransform(from, to);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      crop.matrix(row, column) = matrix.at<double>(row, column);
    }
  }
  return crop;
}

cv::Mat WarpPerspectiveCrop(const cv::Mat& working, const PerspectiveCrop& crop) {
  cv::Mat picture;
  cv::warpPerspective(working, picture, crop.matrix, cv::Size(crop.width, crop.height),
                      cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  return picture;
}

}  // namespace velmora
