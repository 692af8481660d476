// SPDX-License-Identifier: Apache-2.0
#include "desk_frames.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace velmora::testing {
namespace {

// Builds a repeatable set of synthetic desk photographs and scores a detected page outline against
// the known one. The tables below are crossed in DeskCases, where Place turns each variant and a
// seed into a DeskScene; the empty desks skip Place. MakeDeskFrame then renders a case and, where
// asked, sends it through JPEG. VisibleIoU works apart from these, on corner coordinates alone,
// using Clip and Area. Everything random follows from the scene's seed, so the order of table rows
// and of random draws decides what each case looks like.
const cv::Size2f kA4{210.0f, 297.0f};
const cv::Size2f kA5{148.0f, 210.0f};

cv::Size2f Landscape(cv::Size2f page) {
  return cv::Size2f(page.height, page.width);
}

// What one case of a desk is made of, before the seed places the page.
struct Variant {
  const char* name;
  cv::Size2f page;
  // The tilt's magnitude in degrees; Place draws its sign separately.
  float minDegrees;
  float maxDegrees;
  bool gradient;
  bool vignette;
  bool castShadow;
  Occluder occluder;
  // The fraction of the page's width by which its top side is shortened, half at each end: 0.06 of
  // a 525 pixel width takes off 31.5 pixels.
  float keystone;
  int32_t outside;  // 0 inside the frame, 1 past one side, 2 past a corner
  // Standard deviation of the Gaussian noise, in 8-bit colour levels.
  float noise;
  int32_t jpegQuality;
};

// Rows are initialised by position, so they must follow Variant's field order. Inserting or moving
// a row also shifts the seeds of the cases after it.
const Variant kVariants[] = {
    {"a4_flat", kA4, 0.0f, 3.0f, false, false, false, Occluder::kNone, 0.0f, 0, 3.0f, 0},
    {"a4_gradient", kA4, 8.0f, 15.0f, true, false, false, Occluder::kNone, 0.0f, 0, 3.0f, 0},
    {"a5_landscape_vignette", Landscape(kA5), 18.0f, 28.0f, false, true, false, Occluder::kNone,
     0.0f, 0, 3.0f, 0},
    {"a4_shadow", kA4, 25.0f, 30.0f, false, false, true, Occluder::kNone, 0.0f, 0, 3.0f, 0},
    {"a5_hand", kA5, 0.0f, 10.0f, false, false, false, Occluder::kHand, 0.0f, 0, 3.0f, 0},
    {"a4_landscape_pen", Landscape(kA4), 10.0f, 20.0f, false, false, false, Occluder::kPen, 0.0f, 0,
     3.0f, 0},
    {"a4_outside", kA4, 0.0f, 10.0f, false, false, false, Occluder::kNone, 0.0f, 1, 3.0f, 0},
    {"a5_corner_outside", kA5, 10.0f, 20.0f, true, false, false, Occluder::kNone, 0.0f, 2, 3.0f, 0},
    {"a4_jpeg", kA4, 15.0f, 25.0f, false, false, false, Occluder::kNone, 0.0f, 0, 5.0f, 30},
    {"a5_hand_gradient_jpeg", kA5, 5.0f, 15.0f, true, false, false, Occluder::kHand, 0.0f, 0, 4.0f,
     45},
    {"a4_keystone_vignette_jpeg", kA4, 0.0f, 6.0f, false, true, false, Occluder::kNone, 0.06f, 0,
     4.0f, 50},
    {"a5_landscape_pen_shadow", Landscape(kA5), 20.0f, 30.0f, false, false, true, Occluder::kPen,
     0.0f, 0, 3.0f, 0},
};

struct DeskName {
  Desk desk;
  const char* name;
};

constexpr DeskName kDesks[] = {{Desk::kDark, "dark"},
                               {Desk::kWood, "wood"},
                               {Desk::kWhite, "white"},
                               {Desk::kPattern, "pattern"}};

// Places the page: tilted within the variant's range (either way), inside the frame with a margin,
// or past one side or one corner by a fifth to a third of its extent.
DeskScene Place(const Variant& variant, Desk desk, uint32_t seed) {
  // Each draw advances this generator, so adding, removing or reordering one changes the later
  // values for the same seed.
  cv::RNG random(seed);
  DeskScene scene;
  scene.desk = desk;
  scene.seed = seed;
  scene.pageMm = variant.page;
  // The shorter side tells the formats apart in either orientation: 148 mm for A5, 210 mm for A4.
  const bool a5 = std::min(variant.page.width, variant.page.height) < 200.0f;
  scene.pixelsPerMm = static_cast<float>(a5 ? random.uniform(3.0, 3.6) : random.uniform(2.5, 2.9));
  scene.degrees = static_cast<float>(random.uniform(variant.minDegrees, variant.maxDegrees));
  if (random.uniform(0, 2) == 1) {
    scene.degrees = -scene.degrees;
  }
  scene.keystone = variant.keystone;
  scene.gradient = variant.gradient;
  scene.vignette = variant.vignette;
  scene.castShadow = variant.castShadow;
  scene.occluder = variant.occluder;
  // A side index from 0 to 3, as the upper bound is exclusive. It is drawn even without an
  // occluder, so the position draws below don't depend on that setting.
  scene.occludedSide = random.uniform(0, 4);
  scene.noise = variant.noise;
  // The extent of the turned page around its centre.
  scene.centre = cv::Point2f(0.0f, 0.0f);
  // With the centre at the origin the corners are offsets from it. Page size, scale, tilt and
  // keystone must already be set, since the corners are computed from them.
  const std::array<cv::Point2f, 4> corners = PageCorners(scene);
  float halfW = 0.0f;
  float halfH = 0.0f;
  for (const cv::Point2f& p : corners) {
    // Keystone makes the outline lopsided, so the larger reach is kept and holds for both
    // directions.
    halfW = std::max(halfW, std::fabs(p.x));
    halfH = std::max(halfH, std::fabs(p.y));
  }
  const float w = static_cast<float>(scene.width);
  const float h = static_cast<float>(scene.height);
  // Keeps 40 pixels clear at both ends. For a half extent of 430 in a size of 1200 the centre
  // falls between 470 and 730; a page too large for that is centred without a draw.
  auto inside = [&](float half, float size) {
    const float low = half + 40.0f;
    const float high = size - half - 40.0f;
    return high > low ? static_cast<float>(random.uniform(low, high)) : 0.5f * size;
  };
  // The overhang is a share of the full extent, 2 * half. With half = 300 and a share of 0.2, out
  // is 120 and a centre at 180 puts the page's near edge at -120.
  auto past = [&](float half, float size) {
    const float out = static_cast<float>(random.uniform(0.2, 0.33)) * 2.0f * half;
    return random.uniform(0, 2) == 0 ? half - out : size - half + out;
  };
  scene.centre.x = variant.outside >= 1 ? past(halfW, w) : inside(halfW, w);
  scene.centre.y = variant.outside == 2 ? past(halfH, h) : inside(halfH, h);
  return scene;
}

using Polygon = std::vector<cv::Point2d>;

// The polygon's area, whichever way round it runs.
double Area(const Polygon& polygon) {
  // Shoelace sum; an empty polygon, a point or a segment gives zero.
  double sum = 0.0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const cv::Point2d& a = polygon[i];
    const cv::Point2d& b = polygon[(i + 1) % polygon.size()];
    sum += a.x * b.y - a.y * b.x;
  }
  return 0.5 * std::fabs(sum);
}

// `subject` clipped to the convex polygon `clip` (Sutherland and Hodgman), which keeps shared and
// collinear edges where OpenCV's convex intersection may lose them.
Polygon Clip(Polygon subject, const Polygon& clip) {
  // Twice the signed area of `clip`; its sign lets the inside test work for either winding.
  double orientation = 0.0;
  for (size_t i = 0; i < clip.size(); ++i) {
    orientation += clip[i].cross(clip[(i + 1) % clip.size()]);
  }
  const double sign = orientation >= 0.0 ? 1.0 : -1.0;
  // Each pass cuts what is left by the line through one clip edge. An empty `clip` makes no pass
  // and returns `subject` unchanged.
  for (size_t i = 0; i < clip.size() && !subject.empty(); ++i) {
    const cv::Point2d a = clip[i];
    const cv::Point2d edge = clip[(i + 1) % clip.size()] - a;
    // The small tolerance counts points on the line as inside, so rounding doesn't drop shared
    // edges.
    auto inside = [&](const cv::Point2d& p) { return sign * edge.cross(p - a) >= -1e-9; };
    Polygon kept;
    for (size_t j = 0; j < subject.size(); ++j) {
      const cv::Point2d p = subject[j];
      const cv::Point2d q = subject[(j + 1) % subject.size()];
      const bool pIn = inside(p);
      const bool qIn = inside(q);
      if (pIn) {
        kept.push_back(p);
      }
      if (pIn != qIn) {
        const double dp = edge.cross(p - a);
        const double dq = edge.cross(q - a);
        // The edge crosses the line here. The two distances differ because just one end is inside,
        // so the divisor isn't zero; dp = 3 and dq = -1 give a point three quarters of the way to
        // q.
        kept.push_back(p + (q - p) * (dp / (dp - dq)));
      }
    }
    subject = kept;
  }
  return subject;
}

}  // namespace

std::vector<DeskCase> DeskCases(uint32_t firstSeed) {
  std::vector<DeskCase> cases;
  // Advances once per case, empty desks included: four desks of 12 variants and 2 empties use 56
  // consecutive seeds.
  uint32_t seed = firstSeed;
  for (const DeskName& desk : kDesks) {
    for (const Variant& variant : kVariants) {
      DeskCase deskCase;
      deskCase.name = std::string(desk.name) + "_" + variant.name;
      deskCase.scene = Place(variant, desk.desk, seed++);
      deskCase.jpegQuality = variant.jpegQuality;
      cases.push_back(deskCase);
    }
    for (int32_t uneven = 0; uneven < 2; ++uneven) {
      DeskCase deskCase;
      deskCase.name = std::string(desk.name) + (uneven != 0 ? "_empty_uneven_jpeg" : "_empty");
      deskCase.scene.desk = desk.desk;
      // Without a page the renderer draws no sheet, text or occluder, only the desk, light and
      // noise.
      deskCase.scene.page = false;
      deskCase.scene.seed = seed++;
      deskCase.scene.gradient = uneven != 0;
      deskCase.scene.vignette = uneven != 0;
      deskCase.jpegQuality = uneven != 0 ? 35 : 0;
      cases.push_back(deskCase);
    }
  }
  return cases;
}

cv::Mat MakeDeskFrame(const DeskCase& deskCase) {
  cv::Mat frame = RenderDesk(deskCase.scene);
  if (deskCase.jpegQuality <= 0) {
    return frame;
  }
  // Through TurboJPEG (4:2:0, as cameras send it): OpenCV's codecs are not in every build.
  cv::Mat decoded(frame.size(), CV_8UC3);
  tjhandle compressor = tjInitCompress();
  tjhandle decompressor = tjInitDecompress();
  // Left null with no flags passed, so TurboJPEG allocates the buffer itself and tjFree must
  // release it.
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  // Short-circuiting keeps a missing handle from being used and skips decompression when
  // compression failed. Cleanup runs either way.
  const bool ok =
      compressor != nullptr && decompressor != nullptr &&
      tjCompress2(compressor, frame.data, frame.cols, static_cast<int>(frame.step[0]), frame.rows,
                  TJPF_RGB, &bytes, &size, TJSAMP_420, deskCase.jpegQuality, 0) == 0 &&
      tjDecompress2(decompressor, bytes, size, decoded.data, decoded.cols,
                    static_cast<int>(decoded.step[0]), decoded.rows, TJPF_RGB, 0) == 0;
  tjFree(bytes);
  if (compressor != nullptr) {
    tjDestroy(compressor);
  }
  if (decompressor != nullptr) {
    tjDestroy(decompressor);
  }
  return ok ? decoded : cv::Mat();
}

double VisibleIoU(const float corners[8], const std::array<cv::Point2f, 4>& truth,
                  cv::Rect visible) {
  const double x0 = visible.x;
  const double y0 = visible.y;
  const double x1 = visible.x + visible.width;
  const double y1 = visible.y + visible.height;
  const Polygon frame = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  Polygon found;
  for (int32_t i = 0; i < 4; ++i) {
    found.emplace_back(corners[2 * i], corners[2 * i + 1]);
  }
  Polygon page;
  for (const cv::Point2f& p : truth) {
    page.emplace_back(p.x, p.y);
  }
  const Polygon visibleFound = Clip(found, frame);
  const Polygon visiblePage = Clip(page, frame);
  const double foundArea = Area(visibleFound);
  const double pageArea = Area(visiblePage);
  // The clip polygon must be convex. A page cut by a rectangle stays so, while the found corners
  // may come in any shape, hence their place as subject.
  const double common = Area(Clip(visibleFound, visiblePage));
  const double either = foundArea + pageArea - common;
  // With no page visible, Clip returns the found polygon whole, so `either` comes to zero and the
  // score is 0, not a division by zero.
  return either > 0.0 ? common / either : 0.0;
}

}  // namespace velmora::testing
