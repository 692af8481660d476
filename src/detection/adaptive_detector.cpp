// SPDX-License-Identifier: Apache-2.0
#include "detection/adaptive_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/serial_region.h"

namespace velmora {
namespace detection {

namespace {

using Quad = std::array<cv::Point2f, 4>;

// The working image is the region halved while it stays at least this wide (300 to 600 pixels).
constexpr int32_t kMinWorkWidth = 300;
// Canny's hysteresis thresholds on the blurred working grey: a page's edge on a white desk
// clears them, the soft edge of a cast shadow or vignetting does not.
constexpr double kCannyLow = 30.0;
constexpr double kCannyHigh = 70.0;
// A page covers at least this share of the region, each of its sides spans at least this share of
// the region's smaller side, and its longest side is at most this many times its shortest.
constexpr double kMinAreaShare = 0.04;
constexpr double kMinSideShare = 0.12;
constexpr double kMaxAspect = 5.0;
// A bright shape that fills nearly all the region is the desk, or the frame itself, not a page.
constexpr double kMaxAreaShare = 0.9;
// Interior angles of a page seen from above, in degrees.
constexpr double kMinCornerDegrees = 55.0;
constexpr double kMaxCornerDegrees = 125.0;
// A side sample supports the page when the grey and the whiteness just inside are this much
// higher than just outside, this far either side of the side (working pixels).
constexpr float kMinStep = 8.0f;
constexpr float kProbe = 2.0f;
constexpr int32_t kSideSamples = 24;
// What a candidate needs: the mean support of its inner sides (those not on the region's border),
// and the least support of any of them.
constexpr double kMinMeanSupport = 0.6;
constexpr double kMinSideSupport = 0.2;
// A side closer than this to a border of the working image lies on it (the page runs on past).
constexpr float kBorderBand = 2.5f;
// Corners of consecutive frames this close (a share of the region's diagonal) are averaged.
constexpr double kSmoothShare = 0.01;

float Cross(cv::Point2f a, cv::Point2f b) {
  return a.x * b.y - a.y * b.x;
}

double SignedArea(const Quad& q) {
  double sum = 0.0;
  for (int32_t i = 0; i < 4; ++i) {
    sum += static_cast<double>(Cross(q[i], q[(i + 1) % 4]));
  }
  return 0.5 * sum;
}

// The intersection of the line through a, b with the line through c, d; false when parallel.
bool Intersect(cv::Point2f a, cv::Point2f b, cv::Point2f c, cv::Point2f d, cv::Point2f& at) {
  const cv::Point2f r = b - a;
  const cv::Point2f s = d - c;
  const float denominator = Cross(r, s);
  if (std::fabs(denominator) < 1e-6f * static_cast<float>(cv::norm(r) * cv::norm(s) + 1e-6)) {
    return false;
  }
  const float t = Cross(c - a, s) / denominator;
  at = a + t * r;
  return std::isfinite(at.x) && std::isfinite(at.y);
}

// A line as a point and a unit direction.
struct Line {
  cv::Point2f point;
  cv::Point2f direction;
};

// Reduces a convex polygon to four corners: each step removes the edge whose removal (its two
// neighbours extended to meet) adds the least area. False when fewer than four remain possible.
bool ReduceToFour(std::vector<cv::Point2f> polygon, Quad& quad) {
  while (polygon.size() > 4) {
    const size_t n = polygon.size();
    size_t best = n;
    double bestArea = 0.0;
    cv::Point2f bestPoint;
    for (size_t i = 0; i < n; ++i) {
      const cv::Point2f a = polygon[(i + n - 1) % n];
      const cv::Point2f b = polygon[i];
      const cv::Point2f c = polygon[(i + 1) % n];
      const cv::Point2f d = polygon[(i + 2) % n];
      cv::Point2f x;
      if (!Intersect(a, b, c, d, x)) {
        continue;
      }
      // x must lie beyond the removed edge, ahead of b along a -> b and behind c along d -> c.
      if ((x - b).dot(b - a) < 0.0f || (x - c).dot(c - d) < 0.0f) {
        continue;
      }
      const double added = 0.5 * std::fabs(static_cast<double>(Cross(c - b, x - b)));
      if (best == n || added < bestArea) {
        best = i;
        bestArea = added;
        bestPoint = x;
      }
    }
    if (best == n) {
      return false;
    }
    polygon[best] = bestPoint;
    polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>((best + 1) % n));
  }
  if (polygon.size() != 4) {
    return false;
  }
  std::copy(polygon.begin(), polygon.end(), quad.begin());
  return true;
}

// Grey value at a sub-pixel position, bilinear; the nearest edge pixel outside the image.
float Sample(const cv::Mat& grey, cv::Point2f p) {
  const float x = std::clamp(p.x, 0.0f, static_cast<float>(grey.cols - 1));
  const float y = std::clamp(p.y, 0.0f, static_cast<float>(grey.rows - 1));
  const int32_t x0 = std::min(static_cast<int32_t>(x), grey.cols - 2);
  const int32_t y0 = std::min(static_cast<int32_t>(y), grey.rows - 2);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const uint8_t* r0 = grey.ptr<uint8_t>(y0) + x0;
  const uint8_t* r1 = grey.ptr<uint8_t>(y0 + 1) + x0;
  const float top = r0[0] + fx * (r0[1] - r0[0]);
  const float bottom = r1[0] + fx * (r1[1] - r1[0]);
  return top + fy * (bottom - top);
}

// Otsu's level over the histogram's bins from `first` on: the level that best parts them into
// two classes (values above it are the bright class); 0 when there is nothing to part.
int32_t OtsuLevel(const std::array<double, 256>& histogram, int32_t first) {
  double count = 0.0;
  double sum = 0.0;
  for (int32_t i = first; i < 256; ++i) {
    count += histogram[i];
    sum += i * histogram[i];
  }
  double belowCount = 0.0;
  double belowSum = 0.0;
  double best = 0.0;
  int32_t level = 0;
  for (int32_t i = first; i < 255; ++i) {
    belowCount += histogram[i];
    belowSum += i * histogram[i];
    const double aboveCount = count - belowCount;
    if (belowCount == 0.0 || aboveCount == 0.0) {
      continue;
    }
    const double difference = belowSum / belowCount - (sum - belowSum) / aboveCount;
    const double between = belowCount * aboveCount * difference * difference;
    if (between > best) {
      best = between;
      level = i;
    }
  }
  return level;
}

// One frame's search, on the working image.
class Search {
 public:
  Search(const cv::Mat& grey, const cv::Mat& white) : m_grey(grey), m_white(white) {
    m_size = grey.size();
    m_area = static_cast<double>(m_size.area());
  }

  // Every candidate outline in the frame, scored; the best one stays.
  void Run() {
    cv::Mat edges;
    cv::Canny(m_grey, edges, kCannyLow, kCannyHigh);
    cv::dilate(edges, edges, cv::Mat());
    // Closes the regions of a page that runs past the border, so that they have an outline.
    cv::rectangle(edges, cv::Rect(0, 0, m_size.width, m_size.height), cv::Scalar(255));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    for (const std::vector<cv::Point>& contour : contours) {
      Consider(contour);
    }
    // Two levels of whiteness: Otsu's over the whole image, and Otsu's again among what lies
    // above it, which parts a page from a light desk or the light squares of a cloth.
    std::array<double, 256> histogram{};
    for (int32_t y = 0; y < m_white.rows; ++y) {
      const uint8_t* row = m_white.ptr<uint8_t>(y);
      for (int32_t x = 0; x < m_white.cols; ++x) {
        histogram[row[x]] += 1.0;
      }
    }
    const int32_t low = OtsuLevel(histogram, 0);
    const int32_t high = OtsuLevel(histogram, low + 1);
    cv::Mat bright;
    for (const int32_t level : {low, high}) {
      if (level <= 0 || (level == high && high - low < kMinStep)) {
        continue;
      }
      cv::threshold(m_white, bright, level, 255, cv::THRESH_BINARY);
      cv::morphologyEx(bright, bright, cv::MORPH_OPEN, cv::Mat());
      contours.clear();
      cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
      for (const std::vector<cv::Point>& contour : contours) {
        Consider(contour);
      }
    }
  }

  bool Found() const { return m_bestScore > 0.0; }
  const Quad& Best() const { return m_best; }

 private:
  void Consider(const std::vector<cv::Point>& contour) {
    if (contour.size() < 8) {
      return;
    }
    if (cv::contourArea(contour) < 0.25 * kMinAreaShare * m_area &&
        cv::boundingRect(contour).area() < kMinAreaShare * m_area) {
      return;
    }
    std::vector<cv::Point> hull;
    cv::convexHull(contour, hull);
    // The hull's area, not the outline's: a pen from the edge into the text leaves only the
    // margin as the region the outline encloses.
    const double hullArea = cv::contourArea(hull);
    // The frame's own outline (around its border) needs no fitting.
    if (hullArea < kMinAreaShare * m_area || hullArea > 0.98 * m_area) {
      return;
    }
    std::vector<cv::Point> approx;
    cv::approxPolyDP(hull, approx, 0.01 * cv::arcLength(hull, true), true);
    std::vector<cv::Point2f> polygon(approx.begin(), approx.end());
    Quad quad;
    if (polygon.size() < 4 || !ReduceToFour(polygon, quad)) {
      return;
    }
    if (SignedArea(quad) < 0.0) {
      std::reverse(quad.begin(), quad.end());
    }
    Refine(contour, quad);
    const double area = SignedArea(quad);
    if (area <= 0.0) {
      return;
    }
    const double fill = hullArea / area;
    if (fill < 0.85 || fill > 1.5) {
      return;
    }
    const double score = Score(quad, area);
    if (score > m_bestScore) {
      m_bestScore = score;
      m_best = quad;
    }
  }

  // Whether the side from a to b lies along a border of the working image (0 top, 1 right,
  // 2 bottom, 3 left), both ends within `band` of it.
  bool OnBorder(cv::Point2f a, cv::Point2f b, int32_t* border = nullptr,
                float band = kBorderBand) const {
    const float right = static_cast<float>(m_size.width - 1);
    const float bottom = static_cast<float>(m_size.height - 1);
    const bool sides[4] = {a.y <= band && b.y <= band, a.x >= right - band && b.x >= right - band,
                           a.y >= bottom - band && b.y >= bottom - band,
                           a.x <= band && b.x <= band};
    for (int32_t i = 0; i < 4; ++i) {
      if (sides[i]) {
        if (border != nullptr) {
          *border = i;
        }
        return true;
      }
    }
    return false;
  }

  // The border's line, directed as `direction` runs along it.
  Line BorderLine(int32_t border, cv::Point2f direction) const {
    const float right = static_cast<float>(m_size.width - 1);
    const float bottom = static_cast<float>(m_size.height - 1);
    const cv::Point2f points[4] = {{0.0f, 0.0f}, {right, 0.0f}, {0.0f, bottom}, {0.0f, 0.0f}};
    const cv::Point2f horizontal(direction.x >= 0.0f ? 1.0f : -1.0f, 0.0f);
    const cv::Point2f vertical(0.0f, direction.y >= 0.0f ? 1.0f : -1.0f);
    return Line{points[border], border % 2 == 0 ? horizontal : vertical};
  }

  // Fits each side again to the contour points near it, keeping the largest set on one straight
  // line (a hand or a pen over the side bends the outline away from it), then moves each inner
  // side to where the grey steps most, and takes the corners where the sides meet.
  void Refine(const std::vector<cv::Point>& contour, Quad& quad) const {
    std::array<Line, 4> lines;
    std::array<bool, 4> alongBorder{};
    for (int32_t k = 0; k < 4; ++k) {
      const cv::Point2f a = quad[k];
      const cv::Point2f b = quad[(k + 1) % 4];
      const float length = static_cast<float>(cv::norm(b - a));
      lines[k] = Line{a, (b - a) * (1.0f / std::max(length, 1e-3f))};
      // A side near a border is the page running on past it: it becomes the border itself.
      int32_t border = 0;
      if (OnBorder(a, b, &border, 2.0f * kBorderBand)) {
        alongBorder[k] = true;
        lines[k] = BorderLine(border, lines[k].direction);
        continue;
      }
      if (length < 8.0f) {
        continue;
      }
      const cv::Point2f direction = lines[k].direction;
      const cv::Point2f normal(-direction.y, direction.x);
      const float band = std::max(3.0f, 0.08f * length);
      std::vector<cv::Point2f> near;
      for (const cv::Point& c : contour) {
        const cv::Point2f p(static_cast<float>(c.x), static_cast<float>(c.y));
        const float t = (p - a).dot(direction) / length;
        if (t > 0.06f && t < 0.94f && std::fabs((p - a).dot(normal)) <= band) {
          near.push_back(p);
        }
      }
      if (near.size() < std::max<size_t>(8, static_cast<size_t>(0.25f * length))) {
        continue;
      }
      lines[k] = RobustLine(near, lines[k]);
    }
    for (int32_t k = 0; k < 4; ++k) {
      if (!alongBorder[k]) {
        Snap(lines[k], quad[k], quad[(k + 1) % 4]);
      }
    }
    Quad refined;
    for (int32_t k = 0; k < 4; ++k) {
      const Line& before = lines[(k + 3) % 4];
      const Line& after = lines[k];
      if (!Intersect(before.point, before.point + before.direction, after.point,
                     after.point + after.direction, refined[k])) {
        return;
      }
    }
    // A refit that moved a corner far has followed something else: keep the hull's corners.
    double shortest = 1e30;
    for (int32_t k = 0; k < 4; ++k) {
      shortest = std::min(shortest, cv::norm(quad[(k + 1) % 4] - quad[k]));
    }
    for (int32_t k = 0; k < 4; ++k) {
      if (cv::norm(refined[k] - quad[k]) > 0.25 * shortest) {
        return;
      }
    }
    if (SignedArea(refined) > 0.0) {
      quad = refined;
    }
  }

  // The line through the most points within a pixel and a half, from pairs spread over the
  // points, then a least-squares fit to those points.
  static Line RobustLine(const std::vector<cv::Point2f>& points, const Line& fallback) {
    constexpr int32_t kTrials = 48;
    constexpr float kTolerance = 1.5f;
    const size_t n = points.size();
    size_t bestCount = 0;
    Line best = fallback;
    for (int32_t trial = 0; trial < kTrials; ++trial) {
      const size_t i = (static_cast<size_t>(trial) * 7919u) % n;
      const size_t j = (i + n / 4 + (static_cast<size_t>(trial) * 104729u) % (n / 2 + 1)) % n;
      const cv::Point2f d = points[j] - points[i];
      const float length = static_cast<float>(cv::norm(d));
      if (length < 4.0f) {
        continue;
      }
      const cv::Point2f direction = d * (1.0f / length);
      const cv::Point2f normal(-direction.y, direction.x);
      size_t count = 0;
      for (const cv::Point2f& p : points) {
        count += std::fabs((p - points[i]).dot(normal)) <= kTolerance ? 1 : 0;
      }
      if (count > bestCount) {
        bestCount = count;
        best = Line{points[i], direction};
      }
    }
    if (bestCount < 2) {
      return fallback;
    }
    const cv::Point2f normal(-best.direction.y, best.direction.x);
    std::vector<cv::Point2f> inliers;
    for (const cv::Point2f& p : points) {
      if (std::fabs((p - best.point).dot(normal)) <= kTolerance) {
        inliers.push_back(p);
      }
    }
    cv::Vec4f fitted;
    cv::fitLine(inliers, fitted, cv::DIST_L2, 0, 0.01, 0.01);
    cv::Point2f direction(fitted[0], fitted[1]);
    if (direction.dot(fallback.direction) < 0.0f) {
      direction = -direction;
    }
    return Line{cv::Point2f(fitted[2], fitted[3]), direction};
  }

  // Moves a side along its normal, up to three pixels either way, to where the grey steps up most
  // into the page, measured over the span from a to b.
  void Snap(Line& line, cv::Point2f a, cv::Point2f b) const {
    // The inward normal: the quad is clockwise on the screen, so the page lies to the right of
    // each side's direction, which with y down is (-dy, dx).
    const cv::Point2f inward(-line.direction.y, line.direction.x);
    constexpr int32_t kSamples = 24;
    std::array<cv::Point2f, kSamples> along;
    for (int32_t s = 0; s < kSamples; ++s) {
      const cv::Point2f p = a + (0.15f + 0.7f * static_cast<float>(s) / (kSamples - 1)) * (b - a);
      along[s] = line.point + (p - line.point).dot(line.direction) * line.direction;
    }
    float bestStep = -1e30f;
    float bestOffset = 0.0f;
    for (float offset = -3.0f; offset <= 3.0f; offset += 0.5f) {
      float step = 0.0f;
      for (const cv::Point2f& on : along) {
        const cv::Point2f p = on + offset * inward;
        step += Sample(m_grey, p + inward) - Sample(m_grey, p - inward);
      }
      if (step > bestStep) {
        bestStep = step;
        bestOffset = offset;
      }
    }
    line.point += bestOffset * inward;
  }

  // Zero for an outline that is no page; otherwise larger for a larger, better-edged page.
  double Score(const Quad& quad, double area) const {
    if (area > kMaxAreaShare * m_area || area < kMinAreaShare * m_area) {
      return 0.0;
    }
    const double shortestAllowed = kMinSideShare * std::min(m_size.width, m_size.height);
    double shortest = 1e30;
    double longest = 0.0;
    for (int32_t k = 0; k < 4; ++k) {
      const cv::Point2f a = quad[(k + 3) % 4];
      const cv::Point2f b = quad[k];
      const cv::Point2f c = quad[(k + 1) % 4];
      const double side = cv::norm(c - b);
      shortest = std::min(shortest, side);
      longest = std::max(longest, side);
      const cv::Point2f u = a - b;
      const cv::Point2f v = c - b;
      const double cosine = u.dot(v) / (cv::norm(u) * cv::norm(v) + 1e-9);
      const double degrees = std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / CV_PI;
      if (degrees < kMinCornerDegrees || degrees > kMaxCornerDegrees) {
        return 0.0;
      }
      if (Cross(b - a, c - b) <= 0.0f) {
        return 0.0;  // not convex
      }
    }
    if (shortest < shortestAllowed || longest > kMaxAspect * shortest) {
      return 0.0;
    }
    // The frame's edges are no page's: at most two sides may lie on them, each on a border of
    // its own.
    int32_t bordersTouched = 0;
    bool touched[4] = {false, false, false, false};
    double supportSum = 0.0;
    double leastSupport = 1.0;
    int32_t innerSides = 0;
    for (int32_t k = 0; k < 4; ++k) {
      const cv::Point2f a = quad[k];
      const cv::Point2f b = quad[(k + 1) % 4];
      int32_t border = -1;
      if (OnBorder(a, b, &border)) {
        if (!touched[border]) {
          touched[border] = true;
          ++bordersTouched;
        }
        continue;
      }
      if (RunsOn(a, b)) {
        return 0.0;
      }
      const double support = Support(a, b);
      supportSum += support;
      leastSupport = std::min(leastSupport, support);
      ++innerSides;
    }
    if (bordersTouched > 2 || innerSides < 2) {
      return 0.0;
    }
    const double meanSupport = supportSum / innerSides;
    if (meanSupport < kMinMeanSupport || leastSupport < kMinSideSupport) {
      return 0.0;
    }
    return area / m_area * meanSupport * meanSupport;
  }

  // The share of samples along a side where the grey and the whiteness step up into the page.
  double Support(cv::Point2f a, cv::Point2f b) const { return StepShare(a, b, 0.1f, 0.9f); }

  // Whether the step along a side goes on past both its corners (past those that are not beyond
  // the image's border): then the side is part of a longer edge, such as the sharp edge of a
  // shadow across the page and the desk, not a page's. (Past one corner only, the side may meet
  // a straight edge of a patterned desk.)
  bool RunsOn(cv::Point2f a, cv::Point2f b) const {
    const double after = StepShare(a, b, 1.05f, 1.4f);
    const double before = StepShare(a, b, -0.4f, -0.05f);
    if (after < 0.0 && before < 0.0) {
      return false;
    }
    return (after < 0.0 || after >= kMinMeanSupport) && (before < 0.0 || before >= kMinMeanSupport);
  }

  // The share of the samples between a + from (b - a) and a + to (b - a), those inside the image,
  // where the grey and the whiteness step up on the inner side (to the right, going from a to b);
  // -1 when no sample is inside.
  double StepShare(cv::Point2f a, cv::Point2f b, float from, float to) const {
    const cv::Point2f d = b - a;
    const float length = static_cast<float>(cv::norm(d));
    const cv::Point2f direction = d * (1.0f / std::max(length, 1e-3f));
    const cv::Point2f inward(-direction.y, direction.x);
    int32_t inside = 0;
    int32_t supported = 0;
    for (int32_t s = 0; s < kSideSamples; ++s) {
      const float t = from + (to - from) * (static_cast<float>(s) + 0.5f) / kSideSamples;
      const cv::Point2f p = a + t * d;
      if (p.x < kProbe || p.y < kProbe || p.x > m_size.width - 1 - kProbe ||
          p.y > m_size.height - 1 - kProbe) {
        continue;
      }
      ++inside;
      const cv::Point2f in = p + kProbe * inward;
      const cv::Point2f out = p - kProbe * inward;
      const bool brighter = Sample(m_grey, in) - Sample(m_grey, out) >= kMinStep;
      const bool whiter = Sample(m_white, in) - Sample(m_white, out) >= kMinStep;
      supported += brighter && whiter ? 1 : 0;
    }
    return inside == 0 ? -1.0 : static_cast<double>(supported) / inside;
  }

  const cv::Mat& m_grey;
  const cv::Mat& m_white;
  cv::Size m_size;
  double m_area = 0.0;
  double m_bestScore = 0.0;
  Quad m_best{};
};

// The working images of a region: its grey (the first byte weighted as red, as the classic scan
// reads it) and its whiteness (twice the least channel less the greatest: high for white paper,
// low for skin, wood and colours), both blurred.
void WorkingImages(const cv::Mat& small, cv::Mat& grey, cv::Mat& white, cv::Mat planes[4]) {
  cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
  cv::split(small, planes);
  cv::Mat& least = planes[3];
  cv::min(planes[0], planes[1], least);
  cv::min(least, planes[2], least);
  cv::max(planes[0], planes[1], planes[0]);
  cv::max(planes[0], planes[2], planes[0]);
  cv::subtract(planes[0], least, planes[0]);  // the spread of the channels
  cv::subtract(least, planes[0], white);      // least - spread, 0 where negative
  // Closing fills thin dark strokes on a bright ground (the lines of text, a pen on the page), so
  // that the page's inside has no edges of its own.
  const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
  cv::morphologyEx(grey, grey, cv::MORPH_CLOSE, square);
  cv::GaussianBlur(grey, grey, cv::Size(5, 5), 0);
  cv::GaussianBlur(white, white, cv::Size(5, 5), 0);
}

}  // namespace

struct AdaptiveDetector::State {
  Quad last{};
  bool hasLast = false;
  cv::Mat half;   // an intermediate halving
  cv::Mat small;  // working images, kept from frame to frame
  cv::Mat grey;
  cv::Mat white;
  cv::Mat planes[4];  // the channels, then their least value
};

AdaptiveDetector::AdaptiveDetector() : m_state(new State) {}

AdaptiveDetector::~AdaptiveDetector() {
  delete m_state;
}

bool AdaptiveDetector::Detect(const cv::Mat& frame, float corners[8]) {
  return Detect(frame, cv::Rect(0, 0, frame.cols, frame.rows), corners);
}

bool AdaptiveDetector::Detect(const cv::Mat& frame, const cv::Rect& region, float corners[8]) {
  std::fill(corners, corners + 8, 0.0f);
  if (frame.empty() || frame.dims != 2 || frame.type() != CV_8UC3) {
    m_state->hasLast = false;
    return false;
  }
  const cv::Rect area = region & cv::Rect(0, 0, frame.cols, frame.rows);
  Quad found{};
  bool ok = false;
  try {
    // A power of two as the scale factor, and the region trimmed to a multiple of it, so that the
    // scaling is a series of halvings, each averaging blocks of 2 x 2 pixels (OpenCV's fastest
    // area scaling).
    int32_t factor = 1;
    while (area.width / (2 * factor) >= kMinWorkWidth) {
      factor *= 2;
    }
    const cv::Size workSize(area.width / factor, area.height / factor);
    if (workSize.width >= 32 && workSize.height >= 32) {
      const cv::Mat roi =
          frame(cv::Rect(area.x, area.y, workSize.width * factor, workSize.height * factor));
      imaging::RunSerially([&] {
        if (factor == 1) {
          roi.copyTo(m_state->small);
        } else {
          cv::Mat source = roi;
          for (int32_t f = factor; f > 1; f /= 2) {
            cv::Mat& target = f == 2 ? m_state->small : m_state->half;
            cv::resize(source, target, cv::Size(source.cols / 2, source.rows / 2), 0, 0,
                       cv::INTER_AREA);
            source = target;
          }
        }
        WorkingImages(m_state->small, m_state->grey, m_state->white, m_state->planes);
        Search search(m_state->grey, m_state->white);
        search.Run();
        if (search.Found()) {
          ok = true;
          found = search.Best();
        }
      });
    }
    if (ok) {
      // Working pixel centres to frame pixel centres, inside the region; a corner on the working
      // image's border goes to the region's.
      const float f = static_cast<float>(factor);
      auto map = [f](float v, int32_t workSide, int32_t start, int32_t side) {
        const float last = static_cast<float>(workSide - 1);
        if (v <= 1e-3f) {
          return static_cast<float>(start);
        }
        if (v >= last - 1e-3f) {
          return static_cast<float>(start + side - 1);
        }
        return (v + 0.5f) * f - 0.5f + static_cast<float>(start);
      };
      for (cv::Point2f& p : found) {
        p = cv::Point2f(map(p.x, workSize.width, area.x, area.width),
                        map(p.y, workSize.height, area.y, area.height));
      }
    }
  } catch (const std::exception&) {  // cv::Exception and std::bad_alloc
    ok = false;
  }
  if (!ok) {
    m_state->hasLast = false;
    return false;
  }
  // Clockwise on the screen (positive area with y down), from the corner nearest the top-left.
  if (SignedArea(found) < 0.0) {
    std::reverse(found.begin(), found.end());
  }
  int32_t first = 0;
  for (int32_t i = 1; i < 4; ++i) {
    if (found[i].dot(found[i]) < found[first].dot(found[first])) {
      first = i;
    }
  }
  std::rotate(found.begin(), found.begin() + first, found.end());
  // Smoothing: a page that stayed where it was is averaged with the last report, so that its
  // outline does not jitter; one that moved further is reported where it is now.
  if (m_state->hasLast) {
    const double tolerance = kSmoothShare * std::hypot(area.width, area.height);
    bool still = true;
    for (int32_t i = 0; i < 4; ++i) {
      still = still && cv::norm(found[i] - m_state->last[i]) <= tolerance;
    }
    if (still) {
      for (int32_t i = 0; i < 4; ++i) {
        found[i] = 0.5f * (found[i] + m_state->last[i]);
      }
    }
  }
  m_state->last = found;
  m_state->hasLast = true;
  for (int32_t i = 0; i < 4; ++i) {
    corners[2 * i] = found[i].x;
    corners[2 * i + 1] = found[i].y;
  }
  return true;
}

void AdaptiveDetector::Reset() {
  m_state->hasLast = false;
}

}  // namespace detection
}  // namespace velmora
