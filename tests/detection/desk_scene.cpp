// SPDX-License-Identifier: Apache-2.0
#include "desk_scene.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace velmora::testing {
namespace {

constexpr float kPi = 3.14159265f;
constexpr int32_t kShift = 4;  // sub-pixel bits of the polygon fills
constexpr float kSubPixel = 16.0f;

// Smooth noise in [-1, 1]: a coarse grid of random values, interpolated up to `size`.
cv::Mat SmoothNoise(cv::Size size, cv::Size cells, cv::RNG& random) {
  cv::Mat coarse(cells, CV_32F);
  random.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
  cv::Mat smooth;
  cv::resize(coarse, smooth, size, 0, 0, cv::INTER_CUBIC);
  return smooth;
}

std::vector<cv::Point> Fixed(const std::vector<cv::Point2f>& points) {
  std::vector<cv::Point> fixed;
  for (const cv::Point2f& p : points) {
    fixed.emplace_back(static_cast<int>(std::lround(p.x * kSubPixel)),
                       static_cast<int>(std::lround(p.y * kSubPixel)));
  }
  return fixed;
}

// Coverage in [0, 1] of a convex polygon, anti-aliased.
void FillCoverage(cv::Mat& coverage, const std::vector<cv::Point2f>& polygon) {
  cv::fillConvexPoly(coverage, Fixed(polygon), cv::Scalar(255), cv::LINE_AA, kShift);
}

// A thick segment with round ends.
void DrawCapsule(cv::Mat& coverage, cv::Point2f from, cv::Point2f to, float width) {
  const cv::Point a(static_cast<int>(std::lround(from.x * kSubPixel)),
                    static_cast<int>(std::lround(from.y * kSubPixel)));
  const cv::Point b(static_cast<int>(std::lround(to.x * kSubPixel)),
                    static_cast<int>(std::lround(to.y * kSubPixel)));
  cv::line(coverage, a, b, cv::Scalar(255), std::max(1, static_cast<int>(width)), cv::LINE_AA,
           kShift);
}

// image = image * (1 - a) + colour * a, with a = coverage / 255 * opacity.
// Only over the shape's bounding box.
void Paint(cv::Mat& image, const cv::Mat& coverage, cv::Vec3f colour, float opacity = 1.0f) {
  const cv::Rect box = cv::boundingRect(coverage);
  for (int32_t y = box.y; y < box.y + box.height; ++y) {
    cv::Vec3f* row = image.ptr<cv::Vec3f>(y);
    const uint8_t* alpha = coverage.ptr<uint8_t>(y);
    for (int32_t x = box.x; x < box.x + box.width; ++x) {
      if (alpha[x] != 0) {
        const float a = alpha[x] * (opacity / 255.0f);
        row[x] = row[x] * (1.0f - a) + colour * a;
      }
    }
  }
}

// image *= 1 - strength * blurred coverage: a soft shadow of the covered shape.
// Only the shape's bounding box grown by the blur's reach is blurred and darkened: beyond it the
// blurred coverage is zero and the gain one. Inside the frame the box's reflected border brings in
// only the zeros the whole frame would.
void Darken(cv::Mat& image, const cv::Mat& coverage, float blurSigma, float strength) {
  const int32_t reach = (cvRound(blurSigma * 8.0f + 1.0f) | 1) / 2;  // GaussianBlur's, for floats
  const cv::Rect shape = cv::boundingRect(coverage);
  if (shape.empty()) {
    return;
  }
  const cv::Rect box = (shape - cv::Point(reach, reach) + cv::Size(2 * reach, 2 * reach)) &
                       cv::Rect(0, 0, coverage.cols, coverage.rows);
  cv::Mat soft;
  coverage(box).convertTo(soft, CV_32F, 1.0 / 255.0);
  cv::GaussianBlur(soft, soft, cv::Size(0, 0), blurSigma);
  for (int32_t y = 0; y < box.height; ++y) {
    cv::Vec3f* row = image.ptr<cv::Vec3f>(box.y + y) + box.x;
    const float* s = soft.ptr<float>(y);
    for (int32_t x = 0; x < box.width; ++x) {
      row[x] *= 1.0f - strength * s[x];
    }
  }
}

cv::Mat MakeDesk(const DeskScene& scene, cv::RNG& random) {
  const cv::Size size(scene.width, scene.height);
  cv::Mat desk(size, CV_32FC3);
  const cv::Mat mottle = SmoothNoise(size, cv::Size(24, 18), random);
  switch (scene.desk) {
    case Desk::kDark:
      for (int32_t y = 0; y < size.height; ++y) {
        cv::Vec3f* row = desk.ptr<cv::Vec3f>(y);
        const float* m = mottle.ptr<float>(y);
        for (int32_t x = 0; x < size.width; ++x) {
          row[x] = cv::Vec3f(46.0f, 44.0f, 50.0f) * (1.0f + 0.12f * m[x]);
        }
      }
      break;
    case Desk::kWhite:
      for (int32_t y = 0; y < size.height; ++y) {
        cv::Vec3f* row = desk.ptr<cv::Vec3f>(y);
        const float* m = mottle.ptr<float>(y);
        for (int32_t x = 0; x < size.width; ++x) {
          row[x] = cv::Vec3f(216.0f, 214.0f, 207.0f) * (1.0f + 0.015f * m[x]);
        }
      }
      break;
    case Desk::kWood: {
      // Grain: bands along a direction, bent by smooth noise, with fine streaks across them.
      const float angle = static_cast<float>(random.uniform(-0.3, 0.3));
      const float period = static_cast<float>(random.uniform(28.0, 46.0));
      const cv::Mat bend = SmoothNoise(size, cv::Size(6, 5), random);
      cv::Mat streaks(cv::Size(size.width, 1), CV_32F);
      random.fill(streaks, cv::RNG::UNIFORM, -1.0, 1.0);
      const float c = std::cos(angle);
      const float s = std::sin(angle);
      for (int32_t y = 0; y < size.height; ++y) {
        cv::Vec3f* row = desk.ptr<cv::Vec3f>(y);
        const float* b = bend.ptr<float>(y);
        const float* m = mottle.ptr<float>(y);
        for (int32_t x = 0; x < size.width; ++x) {
          const float across = -s * x + c * y;
          const float along = c * x + s * y;
          const float ring = std::sin(2.0f * kPi * across / period + 4.0f * b[x]);
          const float streak = streaks.at<float>(0, cvFloor(std::fabs(along * 0.37f)) % size.width);
          const float shade = 0.86f + 0.09f * ring + 0.03f * streak + 0.04f * m[x];
          row[x] = cv::Vec3f(182.0f, 130.0f, 84.0f) * shade;
        }
      }
      break;
    }
    case Desk::kPattern: {
      // A tablecloth of turned squares in four colours.
      const cv::Vec3f palette[4] = {{150.0f, 70.0f, 62.0f},
                                    {208.0f, 196.0f, 172.0f},
                                    {72.0f, 92.0f, 132.0f},
                                    {188.0f, 150.0f, 92.0f}};
      const float angle = static_cast<float>(random.uniform(-0.5, 0.5));
      const float tile = static_cast<float>(random.uniform(60.0, 110.0));
      const float c = std::cos(angle);
      const float s = std::sin(angle);
      // cvFloor, not a cast of std::floor: on 32-bit x86 without SSE each cast switches the FPU's
      // rounding mode, which made this desk take ten times as long as the others there.
      for (int32_t y = 0; y < size.height; ++y) {
        cv::Vec3f* row = desk.ptr<cv::Vec3f>(y);
        const float* m = mottle.ptr<float>(y);
        for (int32_t x = 0; x < size.width; ++x) {
          const int32_t i = cvFloor((c * x + s * y) / tile);
          const int32_t j = cvFloor((-s * x + c * y) / tile);
          const int32_t k = ((i * 3 + j * 5) % 4 + 4) % 4;
          row[x] = palette[k] * (1.0f + 0.04f * m[x]);
        }
      }
      break;
    }
  }
  return desk;
}

// The page's outline in frame pixels and the map from page pixels (origin at its top-left) to
// frame pixels.
struct PageGeometry {
  std::array<cv::Point2f, 4> corners;
  cv::Matx33d toFrame;
};

PageGeometry Geometry(const DeskScene& scene) {
  const float w = scene.pageMm.width * scene.pixelsPerMm;
  const float h = scene.pageMm.height * scene.pixelsPerMm;
  const float inset = 0.5f * scene.keystone * w;
  // Page corners around its centre, the top side shortened, then turned and moved.
  const cv::Point2f local[4] = {{-0.5f * w + inset, -0.5f * h},
                                {0.5f * w - inset, -0.5f * h},
                                {0.5f * w, 0.5f * h},
                                {-0.5f * w, 0.5f * h}};
  const float radians = scene.degrees * kPi / 180.0f;
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  PageGeometry geometry;
  for (int32_t i = 0; i < 4; ++i) {
    // Counter-clockwise as displayed, with y pointing down.
    geometry.corners[i] = cv::Point2f(scene.centre.x + c * local[i].x + s * local[i].y,
                                      scene.centre.y - s * local[i].x + c * local[i].y);
  }
  const cv::Point2f page[4] = {{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}};
  const cv::Point2f frame[4] = {geometry.corners[0], geometry.corners[1], geometry.corners[2],
                                geometry.corners[3]};
  geometry.toFrame = cv::Matx33d(cv::getPerspectiveTransform(page, frame));
  return geometry;
}

cv::Point2f Map(const cv::Matx33d& h, cv::Point2f p) {
  const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
  return cv::Point2f(static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]));
}

// Lines of words in dark ink, inside the page's margins.
void DrawText(cv::Mat& image, const DeskScene& scene, const PageGeometry& geometry,
              cv::RNG& random) {
  const float w = scene.pageMm.width * scene.pixelsPerMm;
  const float h = scene.pageMm.height * scene.pixelsPerMm;
  const float margin = 0.12f * std::min(w, h);
  const float lineHeight = 7.0f * scene.pixelsPerMm;
  const float glyph = 2.6f * scene.pixelsPerMm;
  cv::Mat ink(image.size(), CV_8U, cv::Scalar(0));
  for (float y = margin; y + glyph < h - margin; y += lineHeight) {
    float x = margin;
    const float end = w - margin - static_cast<float>(random.uniform(0.0, 0.3)) * (w - 2 * margin);
    while (x < end) {
      const float word = std::min(end - x, static_cast<float>(random.uniform(4.0, 20.0)) * glyph);
      const std::vector<cv::Point2f> box = {
          Map(geometry.toFrame, {x, y}), Map(geometry.toFrame, {x + word, y}),
          Map(geometry.toFrame, {x + word, y + glyph}), Map(geometry.toFrame, {x, y + glyph})};
      FillCoverage(ink, box);
      x += word + 1.5f * glyph;
    }
  }
  Paint(image, ink, cv::Vec3f(58.0f, 58.0f, 70.0f), 0.85f);
}

// A hand reaching in from outside the page over side `side`, with its arm running off the frame;
// or a pen lying across that side.
void DrawOccluder(cv::Mat& image, const DeskScene& scene, const PageGeometry& geometry,
                  cv::RNG& random) {
  const cv::Point2f a = geometry.corners[scene.occludedSide % 4];
  const cv::Point2f b = geometry.corners[(scene.occludedSide + 1) % 4];
  const cv::Point2f centre = 0.25f * (geometry.corners[0] + geometry.corners[1] +
                                      geometry.corners[2] + geometry.corners[3]);
  const float t = static_cast<float>(random.uniform(0.35, 0.65));
  const cv::Point2f onEdge = a + t * (b - a);
  cv::Point2f along = b - a;
  along *= 1.0f / static_cast<float>(cv::norm(along));
  cv::Point2f out(along.y, -along.x);
  if (out.dot(onEdge - centre) < 0.0f) {
    out = -out;
  }
  cv::Mat shape(image.size(), CV_8U, cv::Scalar(0));
  if (scene.occluder == Occluder::kHand) {
    const cv::Point2f palm = onEdge + 80.0f * out;
    DrawCapsule(shape, palm, palm + 1400.0f * out + 200.0f * along, 150.0f);  // the arm
    const cv::RotatedRect palmBox(palm, cv::Size2f(150.0f, 190.0f),
                                  std::atan2(out.y, out.x) * 180.0f / kPi);
    cv::ellipse(shape, palmBox, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    for (int32_t finger = 0; finger < 4; ++finger) {
      const float spread = (finger - 1.5f) * 0.16f;
      const cv::Point2f direction = -out + spread * along;
      const cv::Point2f base = palm + (finger - 1.5f) * 34.0f * along - 50.0f * out;
      const float length = 110.0f + 25.0f * static_cast<float>(finger % 3);
      DrawCapsule(shape, base, base + length * direction, 28.0f);
    }
    Darken(image, shape, 14.0f, 0.3f);
    Paint(image, shape, cv::Vec3f(226.0f, 170.0f, 138.0f));
  } else if (scene.occluder == Occluder::kPen) {
    const float turn = static_cast<float>(random.uniform(0.5, 1.1));
    const cv::Point2f direction = std::cos(turn) * along + std::sin(turn) * out;
    const cv::Point2f tip = onEdge - 150.0f * direction;
    DrawCapsule(shape, tip, tip + 480.0f * direction, 13.0f);
    Darken(image, shape, 5.0f, 0.35f);
    Paint(image, shape, cv::Vec3f(32.0f, 42.0f, 112.0f));
  }
}

// The light: a gain over the frame from the gradient, the vignetting and the cast shadow.
void Light(cv::Mat& image, const DeskScene& scene, cv::RNG& random) {
  if (!scene.gradient && !scene.vignette && !scene.castShadow) {
    return;
  }
  const float w = static_cast<float>(scene.width);
  const float h = static_cast<float>(scene.height);
  const float diagonal = std::sqrt(w * w + h * h);
  const float gradientAngle = static_cast<float>(random.uniform(0.0, 2.0 * kPi));
  const float gradientStrength = static_cast<float>(random.uniform(0.35, 0.5));
  const float vignetteStrength = static_cast<float>(random.uniform(0.3, 0.45));
  // The shadow's edge: a line through a point near the centre, soft over about 70 pixels.
  const float shadowAngle = static_cast<float>(random.uniform(0.0, 2.0 * kPi));
  const cv::Point2f shadowPoint(w * static_cast<float>(random.uniform(0.35, 0.65)),
                                h * static_cast<float>(random.uniform(0.35, 0.65)));
  const float shadowStrength = static_cast<float>(random.uniform(0.25, 0.35));
  const cv::Point2f gradientDirection(std::cos(gradientAngle), std::sin(gradientAngle));
  const cv::Point2f shadowNormal(std::cos(shadowAngle), std::sin(shadowAngle));
  for (int32_t y = 0; y < image.rows; ++y) {
    cv::Vec3f* row = image.ptr<cv::Vec3f>(y);
    for (int32_t x = 0; x < image.cols; ++x) {
      const cv::Point2f p(x - 0.5f * w, y - 0.5f * h);
      float gain = 1.0f;
      if (scene.gradient) {
        gain *= 1.0f + gradientStrength * p.dot(gradientDirection) / diagonal;
      }
      if (scene.vignette) {
        const float r = 2.0f * static_cast<float>(cv::norm(p)) / diagonal;
        gain *= 1.0f - vignetteStrength * r * r;
      }
      if (scene.castShadow) {
        const float d = (cv::Point2f(static_cast<float>(x), static_cast<float>(y)) - shadowPoint)
                            .dot(shadowNormal) /
                        35.0f;
        gain *= 1.0f - shadowStrength / (1.0f + std::exp(-d));
      }
      row[x] *= gain;
    }
  }
}

}  // namespace

std::array<cv::Point2f, 4> PageCorners(const DeskScene& scene) {
  return Geometry(scene).corners;
}

cv::Mat RenderDesk(const DeskScene& scene) {
  cv::RNG random(scene.seed);
  cv::Mat image = MakeDesk(scene, random);
  if (scene.page) {
    const PageGeometry geometry = Geometry(scene);
    const std::vector<cv::Point2f> outline(geometry.corners.begin(), geometry.corners.end());
    cv::Mat shadow(image.size(), CV_8U, cv::Scalar(0));
    std::vector<cv::Point2f> offset = outline;
    for (cv::Point2f& p : offset) {
      p += cv::Point2f(5.0f, 7.0f);
    }
    FillCoverage(shadow, offset);
    Darken(image, shadow, 6.0f, 0.3f);
    cv::Mat sheet(image.size(), CV_8U, cv::Scalar(0));
    FillCoverage(sheet, outline);
    Paint(image, sheet, cv::Vec3f(247.0f, 246.0f, 240.0f));
    DrawText(image, scene, geometry, random);
    if (scene.occluder != Occluder::kNone) {
      DrawOccluder(image, scene, geometry, random);
    }
  }
  Light(image, scene, random);
  if (scene.noise > 0.0f) {
    // A row at a time: the same draws in the same order as for the whole frame at once, without a
    // second frame of floats.
    cv::Mat noise(1, image.cols, CV_32FC3);
    for (int32_t y = 0; y < image.rows; ++y) {
      random.fill(noise, cv::RNG::NORMAL, 0.0, scene.noise);
      cv::Mat row = image.row(y);
      row += noise;
    }
  }
  cv::Mat frame;
  image.convertTo(frame, CV_8UC3);
  return frame;
}

}  // namespace velmora::testing
