// SPDX-License-Identifier: Apache-2.0
// The geometry of a capture: the size of the downscaled working image; the rotation that stands
// the detected document upright on a canvas, the box's corners on that canvas and the crop
// rectangle; and the perspective warp that turns a detected quadrilateral into an upright
// rectangle. Pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>
#include <optional>

namespace velmora {

// The downscale stage scales every frame to this size, whatever its aspect.
inline constexpr int32_t kDownscaledWidth = 800;
inline constexpr int32_t kDownscaledHeight = 600;

// Box coordinates are divided by this when the frame was downscaled (the main head's 1600 × 1200
// frames are halved each way).
inline constexpr float kDownscaledBoxDivisor = 2.0f;

// The angle that the deskew uses and stores back: an angle of -45 degrees or less gets 90 added
// (so -45 becomes 45); any other angle is kept.
float AdjustDeskewAngle(float angle);

// Everything the rotation derives from the working image's size and the adjusted angle.
struct DeskewGeometry {
  double cosTheta = 1.0;
  double sinTheta = 0.0;
  int32_t canvasWidth = 0;   // w·|cos θ| + h·|sin θ|, truncated
  int32_t canvasHeight = 0;  // w·|sin θ| + h·|cos θ|, truncated
  float centreX = 0.0f;      // w / 2 in integers
  float centreY = 0.0f;      // h / 2 in integers
  int32_t offsetX = 0;       // (canvasWidth − w) / 2, truncated toward zero
  int32_t offsetY = 0;       // (canvasHeight − h) / 2, truncated toward zero
};

// Nothing when the angle is not finite or the canvas would not fit in 32-bit sides.
std::optional<DeskewGeometry> ComputeDeskewGeometry(int32_t width, int32_t height, float angle);

// The 2 × 3 matrix that turns the working image about its centre by `angle` degrees
// (counter-clockwise as displayed for a positive angle) and moves it onto the canvas by the
// offsets; single precision, as the rotation matrix is filled.
cv::Matx23f DeskewMatrix(const DeskewGeometry& geometry, float angle);

// Nearest integer, an exact half going to the even neighbour, whatever the rounding mode.
int64_t RoundHalfToEven(double value);

struct CanvasPoint {
  int64_t x = 0;
  int64_t y = 0;
};

// A box corner given in the detector's frame coordinates, on the canvas: divided by `divisor`,
// taken relative to the centre and truncated toward zero, rotated in double precision and rounded
// half to even, then moved by the offsets. Nothing for a coordinate that is not finite or lies
// farther than any frame reaches.
std::optional<CanvasPoint> MapCornerToCanvas(float x, float y, float divisor,
                                             const DeskewGeometry& geometry);

// A rectangle on the deskew canvas, in pixels from its top-left corner.
struct CropRegion {
  int64_t left = 0;
  int64_t top = 0;
  int64_t width = 0;
  int64_t height = 0;
};

// The crop rectangle of a box (x0, y0, ..., x3, y3) on the canvas: left and top are the smallest
// corner coordinates (and at most the canvas's width and height), the width comes from corners 0
// and 2 and the height from corners 1 and 3. Nothing when a corner cannot be mapped.
std::optional<CropRegion> CropRectOnCanvas(const std::array<float, 8>& corners, float divisor,
                                           const DeskewGeometry& geometry);

// The part of `rect` inside a canvas of the given size; nothing when less than one pixel each way
// remains.
std::optional<CropRegion> ClipToCanvas(const CropRegion& rect, int32_t canvasWidth,
                                       int32_t canvasHeight);

// The perspective crop of a quadrilateral report: the 3 × 3 matrix that takes the working image
// onto an upright width × height picture of the page.
struct PerspectiveCrop {
  cv::Matx33d matrix;
  int32_t width = 0;
  int32_t height = 0;
};

// How far inside the reported outline the picture's border pixels are taken from, in pixels of the
// working image: the interpolation's reach then stays on the page, so no desk blends into the
// border.
inline constexpr double kPerspectiveInset = 2.0;

// The crop of a convex quadrilateral x0, y0, ..., x3, y3, clockwise on the screen from the corner
// nearest the top-left, given in the detector's frame pixels (pixel centres at whole numbers) and
// scaled by 1 / `divisor` onto the working image of workingWidth × workingHeight. The outline is
// moved kPerspectiveInset inward on every side and its corners go to the outer corners of the
// picture's corner pixels; the picture is the longer of each pair of opposite sides long (less the
// inset), so the page keeps its scale. Nothing for "no document" (eight zeros), a coordinate that
// is not finite, an outline that is not a convex clockwise quadrilateral of at least a few pixels
// each way, or one that lies far outside the working image.
std::optional<PerspectiveCrop> ComputePerspectiveCrop(const std::array<float, 8>& corners,
                                                      float divisor, int32_t workingWidth,
                                                      int32_t workingHeight);

// The upright picture: `working` warped by the crop with bicubic interpolation, the edge pixels
// repeated where the interpolation reaches past the image. Call inside imaging::RunSerially.
cv::Mat WarpPerspectiveCrop(const cv::Mat& working, const PerspectiveCrop& crop);

}  // namespace velmora
