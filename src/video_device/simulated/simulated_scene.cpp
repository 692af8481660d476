// SPDX-License-Identifier: Apache-2.0
#include "video_device/simulated/simulated_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string_view>

#include "core/diagnostics.h"
#include "core/frame_interfaces.h"
#include "core/image_file.h"
#include "core/serial_region.h"
#include "platform/environment.h"

namespace velmora {
namespace {

// Paints the pictures that the two simulated heads show and reads the environment variables that
// shape them. The main head's scene is composed once as float layers in blue, green, red order
// (desk, page shadow, page, hand, vignette), then rounded into an 8-bit still. Rendering a frame
// after that just adds a randomly placed window of stored noise, so a finished scene can be shared
// as const. The secondary head keeps a painted background and draws moving shapes over a fresh
// copy for each frame. Drift is separate: one function turns elapsed time into an offset and
// another shifts a finished frame by it.
constexpr size_t kNoiseSlack = 8192;  // bytes the noise window can slide by
// The page's share of the frame before any shrinking. At 1600 × 1200 with the built-in page it
// gives about 1329 × 939 pixels, which still fits inside the margins at the default 6 degrees.
constexpr double kPageAreaFraction = 0.65;
constexpr double kFrameMargin = 0.03;  // the turned page keeps this fraction of the frame free
constexpr double kDefaultAngle = 6.0;
constexpr double kBuiltInAspect = 297.0 / 210.0;  // an A4 sheet lying in landscape

// A darker desk with a low-frequency mottle, faint grain along x and fine grit. Its grey stays
// well below the detector's default threshold of 80.
cv::Mat RenderDesk(int width, int height, cv::RNG& rng) {
  // One random value per 48 pixels, enlarged with cubic interpolation, makes soft blotches instead
  // of per-pixel noise: 1600 × 1200 uses a grid of 33 × 25. The minimum of 2 keeps a tiny frame
  // from producing an empty grid.
  cv::Mat coarse(std::max(2, height / 48), std::max(2, width / 48), CV_32F);
  rng.fill(coarse, cv::RNG::UNIFORM, -7.0, 7.0);
  cv::Mat mottle;
  cv::resize(coarse, mottle, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  // One value per row, repeated over the full width, is what makes the grain run along x.
  cv::Mat grainRows(height, 1, CV_32F);
  rng.fill(grainRows, cv::RNG::NORMAL, 0.0, 2.0);
  cv::Mat grain;
  cv::repeat(grainRows, 1, width, grain);
  cv::Mat grit(height, width, CV_32F);
  rng.fill(grit, cv::RNG::NORMAL, 0.0, 2.0);
  cv::GaussianBlur(grit, grit, cv::Size(3, 3), 0.8);
  cv::Mat variation = mottle + grain + grit;

  const cv::Scalar base(50, 56, 66);  // blue, green, red: a dark brownish grey, grey level ~59
  cv::Mat desk(height, width, CV_32FC3);
  cv::Mat channels[3];
  for (int c = 0; c < 3; ++c) {
    channels[c] = variation + base[c];
  }
  cv::merge(channels, 3, desk);
  return desk;
}

// A smooth random field of about ±1 at frame size, varying over roughly `cell` pixels.
cv::Mat SmoothField(int width, int height, int cell, cv::RNG& rng) {
  // The cubic enlargement can overshoot slightly, so callers must not rely on a hard limit of ±1.
  // Each call also advances the shared generator, so adding or reordering calls changes everything
  // drawn after it.
  cv::Mat coarse(std::max(2, height / cell), std::max(2, width / cell), CV_32F);
  rng.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
  cv::Mat field;
  cv::resize(coarse, field, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  return field;
}

// Gaussian noise per pixel, blurred so that neighbours are related. The blur also lowers the
// spread to roughly 0.4 of `sigma`: a sigma of 2.0 ends near 0.8 grey levels.
cv::Mat Grit(int width, int height, double sigma, cv::RNG& rng) {
  cv::Mat grit(height, width, CV_32F);
  rng.fill(grit, cv::RNG::NORMAL, 0.0, sigma);
  cv::GaussianBlur(grit, grit, cv::Size(3, 3), 0.8);
  return grit;
}

// `base` in each channel (blue, green, red) plus `variation` times each channel's `gain`.
cv::Mat Colour(const cv::Mat& variation, const cv::Scalar& base, const cv::Scalar& gain) {
  cv::Mat channels[3];
  for (int c = 0; c < 3; ++c) {
    channels[c] = variation * gain[c] + base[c];
  }
  cv::Mat desk;
  cv::merge(channels, 3, desk);
  return desk;
}

// Light wood: planks running across the frame with wavy grain, a few darker streaks and seams.
cv::Mat RenderWoodDesk(int width, int height, cv::RNG& rng) {
  const cv::Mat wobble = SmoothField(width, height, 160, rng);
  const cv::Mat streaks = SmoothField(width, height, 60, rng);
  cv::Mat variation(height, width, CV_32F);
  constexpr int kPlankHeight = 230;
  for (int y = 0; y < height; ++y) {
    const auto* w = wobble.ptr<float>(y);
    const auto* st = streaks.ptr<float>(y);
    auto* out = variation.ptr<float>(y);
    const int plank = y / kPlankHeight;
    // The seam is the first two rows of each plank, row 0 of the frame included.
    const bool seam = y % kPlankHeight < 2;
    for (int x = 0; x < width; ++x) {
      // A full wave of the main grain takes 2π × 9, about 57 rows. The wobble moves it up or down
      // by about 14 rows, which bends the lines, and the plank number shifts it so that the grain
      // breaks at each seam.
      const double phase = (y + 14.0 * w[x] + 3.0 * plank) / 9.0;
      const double grain = 0.6 * std::sin(phase) + 0.4 * std::sin(2.7 * phase + plank);
      // Streaks can only darken: a field value of 0.8 takes off 5 levels, and anything up to 0.3
      // takes off none. Even planks are 7 levels brighter than odd ones, so neighbours stay
      // distinguishable.
      out[x] = static_cast<float>(9.0 * grain + 10.0 * std::max(0.0f, st[x] - 0.3f) * -1.0 +
                                  (plank % 2 == 0 ? 4.0 : -3.0) + (seam ? -22.0 : 0.0));
    }
  }
  variation += Grit(width, height, 2.0, rng);
  // Red has the largest gain and blue the smallest, so brighter grain also looks warmer: a
  // variation of 10 gives blue 118, green 175, red 216.
  return Colour(variation, cv::Scalar(110, 165, 205), cv::Scalar(0.8, 1.0, 1.1));
}

// A white desk, a little greyer than the page, with a faint mottle.
cv::Mat RenderWhiteDesk(int width, int height, cv::RNG& rng) {
  cv::Mat variation = SmoothField(width, height, 90, rng) * 3.0;
  variation += Grit(width, height, 1.5, rng);
  // The base is about 21 to 22 levels below the built-in page's 236, 240, 242, which leaves a weak
  // page edge even with the mottle of about ±3.
  return Colour(variation, cv::Scalar(214, 218, 221), cv::Scalar::all(1.0));
}

// A checked cloth: squares of two colours with thin lines between them, turned by 7 degrees.
cv::Mat RenderPatternDesk(int width, int height, cv::RNG& rng) {
  constexpr double kSquare = 70.0;
  const double turn = 7.0 * CV_PI / 180.0;
  const double c = std::cos(turn);
  const double s = std::sin(turn);
  const cv::Vec3f first(70, 105, 165);
  const cv::Vec3f second(185, 175, 150);
  const cv::Vec3f line(60, 60, 70);
  cv::Mat desk(height, width, CV_32FC3);
  for (int y = 0; y < height; ++y) {
    auto* out = desk.ptr<cv::Vec3f>(y);
    for (int x = 0; x < width; ++x) {
      // u and v are the pixel's position along the turned cloth, counted in squares: the whole
      // part names the square and the fraction is the place inside it.
      const double u = (c * x + s * y) / kSquare;
      const double v = (-s * x + c * y) / kSquare;
      const double fu = u - std::floor(u);
      const double fv = v - std::floor(v);
      // v is negative towards the top right, so the floor must come before the cast: truncation
      // would give squares -1 and 0 the same number. Comparing with != 0 also matters, because an
      // odd negative sum leaves -1.
      const bool odd =
          (static_cast<int64_t>(std::floor(u)) + static_cast<int64_t>(std::floor(v))) % 2 != 0;
      // 0.04 of a 70-pixel square makes the lines about 2.8 pixels wide.
      const bool onLine = fu < 0.04 || fv < 0.04;
      out[x] = onLine ? line : (odd ? first : second);
    }
  }
  // Each pixel was given exactly one of the three colours, so this blur is what softens the
  // stair-stepped edges. It comes before the grit, which would otherwise be smoothed away with
  // them.
  cv::GaussianBlur(desk, desk, cv::Size(3, 3), 0.7);
  cv::Mat variation = SmoothField(width, height, 120, rng) * 6.0;
  variation += Grit(width, height, 2.0, rng);
  return desk + Colour(variation, cv::Scalar::all(0), cv::Scalar::all(1.0));
}

// A hand lying over the page's right edge, reaching in from the right: palm, four fingers and the
// thumb, with soft edges. Returns its coverage (0 to 1) and draws its colour into `colour`.
cv::Mat RenderHand(int width, int height, double pageRight, cv::Mat& colour) {
  cv::Mat mask(height, width, CV_8U, cv::Scalar(0));
  // The hand's measures are pixels of a 1200-row frame, and this scales them to other heights.
  const double unit = height / 1200.0;
  // The palm's centre lies 70 units right of the page's rightmost corner, and its half width is
  // 120, so about 50 units of it reach back past that corner.
  const cv::Point2d palm(pageRight + 70 * unit, height * 0.55);
  cv::ellipse(mask, cv::Point(cvRound(palm.x), cvRound(palm.y)),
              cv::Size(cvRound(120 * unit), cvRound(100 * unit)), -8, 0, 360, cv::Scalar(255),
              cv::FILLED, cv::LINE_AA);
  // The wrist runs off the frame's right border.
  cv::ellipse(mask, cv::Point(cvRound(palm.x + 200 * unit), cvRound(palm.y + 30 * unit)),
              cv::Size(cvRound(220 * unit), cvRound(80 * unit)), 8, 0, 360, cv::Scalar(255),
              cv::FILLED, cv::LINE_AA);
  const double fingerLength[4] = {150, 175, 165, 130};
  for (int f = 0; f < 4; ++f) {
    const double y = palm.y - 75 * unit + f * 48 * unit;
    const double length = fingerLength[f] * unit;
    // Before its slight tilt, a finger runs from 70 units left of the palm's centre, inside the
    // palm, to 110 units plus its length. The longest, 175, therefore ends 285 units left of the
    // palm's centre. The tilts fan out from -6 to 6 degrees.
    cv::ellipse(mask, cv::Point(cvRound(palm.x - 90 * unit - length / 2), cvRound(y)),
                cv::Size(cvRound(length / 2 + 20 * unit), cvRound(21 * unit)), 4.0 * (f - 1.5), 0,
                360, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
  }
  cv::ellipse(mask, cv::Point(cvRound(palm.x - 60 * unit), cvRound(palm.y + 110 * unit)),
              cv::Size(cvRound(80 * unit), cvRound(26 * unit)), 35, 0, 360, cv::Scalar(255),
              cv::FILLED, cv::LINE_AA);
  cv::GaussianBlur(mask, mask, cv::Size(0, 0), 1.5 * unit);
  cv::Mat coverage;
  mask.convertTo(coverage, CV_32F, 1.0 / 255.0);
  // Skin, a little darker towards the hand's edges.
  cv::Mat inner;
  // The wide blur stays near 1 deep inside the hand and falls to about a half at its outline, so
  // the shade drops from 1.0 to roughly 0.89 there.
  cv::GaussianBlur(coverage, inner, cv::Size(0, 0), 18 * unit);
  const cv::Mat shade = 0.78 + 0.22 * inner;
  // The colour fills the whole frame, outside the hand too. The caller must weight it by the
  // returned coverage.
  colour = Colour(shade, cv::Scalar::all(0), cv::Scalar(125, 155, 205));
  return coverage;
}

// The library's own page: a printed letter with a heading, a table and lines of text, on an
// off-white sheet with a clean margin.
cv::Mat RenderBuiltInPage(int width, int height) {
  cv::Mat page(height, width, CV_8UC3, cv::Scalar(236, 240, 242));
  // The layout is measured in hundredths of the page width, so it scales with the sheet: a width
  // of 1329 gives a unit of 13.29 and a margin of 93 pixels.
  const double unit = width / 100.0;
  const int margin = static_cast<int>(unit * 7);
  const cv::Scalar ink(40, 38, 36);
  const cv::Scalar grey(120, 118, 116);
  const double fontScale = unit / 9.0;
  cv::putText(page, "VELMORA TEST DOCUMENT", cv::Point(margin, margin + static_cast<int>(unit * 4)),
              cv::FONT_HERSHEY_DUPLEX, fontScale * 1.6, ink,
              std::max(1, static_cast<int>(unit / 4)), cv::LINE_AA);
  cv::line(page, cv::Point(margin, margin + static_cast<int>(unit * 6.5)),
           cv::Point(width - margin, margin + static_cast<int>(unit * 6.5)), ink,
           std::max(1, static_cast<int>(unit / 5)), cv::LINE_AA);
  int y = margin + static_cast<int>(unit * 11);
  for (int line = 0; line < 9; ++line) {
    const int length = (width - 2 * margin) * (line % 4 == 3 ? 55 : 92) / 100;
    cv::rectangle(page, cv::Rect(margin, y, length, std::max(2, static_cast<int>(unit * 0.9))),
                  grey, cv::FILLED);
    y += static_cast<int>(unit * 2.6);
  }
  // A small table.
  const int tableTop = y + static_cast<int>(unit * 2);
  // In units, the table runs from about 43.4 to 56.2, and the footer's baseline is near 63.7 on a
  // sheet about 70.7 high. More text lines or taller rows would soon reach the footer.
  const int rowHeight = static_cast<int>(unit * 3.2);
  const int tableWidth = width - 2 * margin;
  for (int row = 0; row <= 4; ++row) {
    cv::line(page, cv::Point(margin, tableTop + row * rowHeight),
             cv::Point(margin + tableWidth, tableTop + row * rowHeight), ink, 1, cv::LINE_AA);
  }
  for (int column = 0; column <= 3; ++column) {
    // Multiplying before dividing puts the last vertical line exactly on the table's right edge.
    const int x = margin + tableWidth * column / 3;
    cv::line(page, cv::Point(x, tableTop), cv::Point(x, tableTop + 4 * rowHeight), ink, 1,
             cv::LINE_AA);
  }
  const std::string footer = "Page 1 of 1";
  int baseline = 0;
  // The footer is measured first so that its right end can sit on the margin.
  const cv::Size footerSize =
      cv::getTextSize(footer, cv::FONT_HERSHEY_SIMPLEX, fontScale, 1, &baseline);
  cv::putText(page, footer, cv::Point(width - margin - footerSize.width, height - margin),
              cv::FONT_HERSHEY_SIMPLEX, fontScale, grey, 1, cv::LINE_AA);
  return page;
}

// Takes the text only when strtod consumes all of it, so "12.5" gives 12.5, while "12deg", an
// empty text or null gives the default. The finite check turns away "inf", "nan" and overflow. NaN
// would also upset SimulatedBackend::MainScene, whose cache compares angles with != and would then
// render again on each call.
double ParseAngle(const char* text) {
  if (text == nullptr || *text == '\0') {
    return kDefaultAngle;
  }
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value)) {
    return kDefaultAngle;
  }
  return value;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// Element-wise multiplication needs equal channel counts, so a one-channel weight is repeated for
// blue, green and red.
cv::Mat Merge3(const cv::Mat& single) {
  cv::Mat merged;
  cv::merge(std::vector<cv::Mat>{single, single, single}, merged);
  return merged;
}

}  // namespace

// Empty text counts as the default, not as an error. An unknown word gives nullopt so that the
// caller can report it. Spaces are not trimmed, so " wood" is unknown.
std::optional<SimulatedDesk> ParseSimulatedDesk(std::string_view text) {
  if (text.empty() || EqualsIgnoringAsciiCase(text, "dark")) {
    return SimulatedDesk::kDark;
  }
  if (EqualsIgnoringAsciiCase(text, "wood")) {
    return SimulatedDesk::kWood;
  }
  if (EqualsIgnoringAsciiCase(text, "white")) {
    return SimulatedDesk::kWhite;
  }
  if (EqualsIgnoringAsciiCase(text, "pattern")) {
    return SimulatedDesk::kPattern;
  }
  return std::nullopt;
}

// Accepts exactly "0", "1" or empty text. Words such as "true" give nullopt and so lead to the
// caller's diagnostic.
std::optional<bool> ParseSimulatedHand(std::string_view text) {
  if (text.empty() || text == "0") {
    return false;
  }
  if (text == "1") {
    return true;
  }
  return std::nullopt;
}

// An unset variable becomes empty text and so selects the dark desk without a message. MainScene
// calls this before it looks at its cache, so an unknown value is reported on each such call.
SimulatedDesk SimulatedDeskKind() {
  const std::string text = platform::EnvironmentVariable("VELMORA_SIM_DESK").value_or("");
  if (const std::optional<SimulatedDesk> desk = ParseSimulatedDesk(text)) {
    return *desk;
  }
  Diagnose("VELMORA_SIM_DESK=" + text.substr(0, 40) +
           " is none of dark, wood, white, pattern; the simulated desk is dark");
  return SimulatedDesk::kDark;
}

bool SimulatedHand() {
  const std::string text = platform::EnvironmentVariable("VELMORA_SIM_HAND").value_or("");
  if (const std::optional<bool> hand = ParseSimulatedHand(text)) {
    return *hand;
  }
  Diagnose("VELMORA_SIM_HAND=" + text.substr(0, 40) +
           " is neither 1 nor 0; the simulated page has no hand over it");
  return false;
}

// Unlike the desk and hand settings, an unusable angle falls back without a diagnostic.
double SimulatedPageAngle() {
  const std::optional<std::string> angle = platform::EnvironmentVariable("VELMORA_SIM_ANGLE");
  return ParseAngle(angle ? angle->c_str() : nullptr);
}

// An empty result means the built-in page. Whether the path names a readable image is decided when
// the scene is made.
std::string SimulatedDocumentPath() {
  return platform::EnvironmentVariable("VELMORA_SIM_DOCUMENT").value_or(std::string());
}

// Accepts plain digits up to 3600000, one hour. Anything else, including a sign, a space or a
// larger number, means no drift; a larger number is not cut down to the limit.
uint32_t SimulatedMotionMs() {
  const char* text = std::getenv("VELMORA_SIM_MOTION");
  if (text == nullptr || *text == '\0') {
    return 0;
  }
  uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      return 0;
    }
    value = value * 10 + static_cast<uint64_t>(*c - '0');
    // Testing after each digit keeps the value below about 36 million, so a long run of digits
    // cannot overflow it.
    if (value > 3600000) {
      return 0;
    }
  }
  return static_cast<uint32_t>(value);
}

// The offset circles the point (80, 0) with radius 40, once per 600 ms: (120, 0) at 0 ms, (80, 40)
// at 150 ms, (40, 0) at 300 ms. x stays between 40 and 120, never 0, so the frame loop can take a
// zero offset to mean that the page is at rest. With a motion time of 0 there is no drift at all.
PageOffset DriftOffset(uint32_t elapsedMs, uint32_t motionMs) {
  if (elapsedMs >= motionMs) {
    return {};
  }
  constexpr double kRadius = 40.0;
  constexpr double kCentreX = 80.0;
  constexpr uint32_t kPeriodMs = 600;
  const double turn = 2.0 * CV_PI * static_cast<double>(elapsedMs % kPeriodMs) / kPeriodMs;
  return {static_cast<int32_t>(std::lround(kCentreX + kRadius * std::cos(turn))),
          static_cast<int32_t>(std::lround(kRadius * std::sin(turn)))};
}

// A positive offset moves the picture right and down. Both buffers hold stride × height bytes and
// must not overlap, since rows are copied with memcpy and a source row may be read for several
// target rows.
void ShiftFrame(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                PageOffset offset) {
  const size_t stride = static_cast<size_t>(FrameStride(width));
  if (stride == 0 || height <= 0) {
    return;
  }
  // Limiting dx to the width keeps the column arithmetic in range. At the limit nothing is copied,
  // and the row is filled with one edge pixel.
  const int32_t dx = std::clamp(offset.x, -width, width);
  for (int32_t y = 0; y < height; ++y) {
    // With an offset of 40 down, target rows 0 to 39 all repeat source row 0, and row 40 shows it
    // in its proper place.
    const int32_t from = std::clamp(y - offset.y, 0, height - 1);
    const uint8_t* in = source + stride * static_cast<size_t>(from);
    uint8_t* out = target + stride * static_cast<size_t>(y);
    // Columns [begin, end) of the target come from the source moved by dx; the rest repeat the
    // source's edge pixel.
    const int32_t begin = std::max(0, dx);
    // For a width of 1600, dx = 120 fills target columns 120 to 1599 from source columns 0 to
    // 1479; dx = -120 fills 0 to 1479 from 120 to 1599.
    const int32_t end = std::min(width, width + dx);
    if (begin < end) {
      std::memcpy(out + begin * 3, in + (begin - dx) * 3, static_cast<size_t>(end - begin) * 3);
    }
    for (int32_t x = 0; x < begin; ++x) {
      std::memcpy(out + x * 3, in, 3);
    }
    for (int32_t x = std::max(end, 0); x < width; ++x) {
      std::memcpy(out + x * 3, in + (width - 1) * 3, 3);
    }
  }
}

// The lambda passes its result back through `made`. The result is null for a size that has no
// valid stride or height, which StartStream reports as -4.
std::shared_ptr<const MainHeadScene> MainHeadScene::Make(int32_t width, int32_t height,
                                                         double angleDegrees,
                                                         const std::string& documentPath,
                                                         SimulatedDesk desk, bool hand) {
  std::shared_ptr<const MainHeadScene> made;
  imaging::RunSerially(
      [&] { made = MakeSerially(width, height, angleDegrees, documentPath, desk, hand); });
  return made;
}

std::shared_ptr<const MainHeadScene> MainHeadScene::MakeSerially(int32_t width, int32_t height,
                                                                 double angleDegrees,
                                                                 const std::string& documentPath,
                                                                 SimulatedDesk deskKind,
                                                                 bool hand) {
  const int32_t stride = FrameStride(width);
  if (stride == 0 || height <= 0) {
    return nullptr;
  }
  std::shared_ptr<MainHeadScene> scene(new MainHeadScene());
  scene->m_width = width;
  scene->m_height = height;
  // The seed is fixed, so equal settings give the same scene. The desk and the noise draw from
  // this one generator in turn, so a different desk also changes the noise.
  cv::RNG rng(0x5EED);

  // A document whose header claims too many pixels, like one that cannot be read, leaves the
  // built-in page: a small file must not make the camera decode gigabytes.
  cv::Mat document;
  // With an error code, a missing or unreachable path gives false instead of throwing.
  std::error_code missing;
  if (!documentPath.empty() && std::filesystem::is_regular_file(documentPath, missing)) {
    std::string refused;
    document = imaging::ReadColourImage(documentPath, imaging::kMaxImagePixels, refused);
  }
  const double aspect =
      document.empty() ? kBuiltInAspect : static_cast<double>(document.cols) / document.rows;

  // Page size: the area fraction, shrunk until the turned page fits inside the margins.
  const double theta = angleDegrees * std::numbers::pi / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  // Follows from width × height = fraction × frame area and width = height × aspect.
  double pageHeight = std::sqrt(kPageAreaFraction * width * height / aspect);
  double pageWidth = pageHeight * aspect;
  const double boundWidth = std::abs(c) * pageWidth + std::abs(s) * pageHeight;
  const double boundHeight = std::abs(s) * pageWidth + std::abs(c) * pageHeight;
  // The bounds are those of the turned page's upright box. At 90 degrees in a 1600 × 1200 frame, a
  // page of 1329 × 939 would stand 1329 high where 1128 is allowed, so both sides shrink by about
  // 0.85. The 1.0 keeps the page from being enlarged.
  const double fit = std::min({1.0, width * (1.0 - 2 * kFrameMargin) / boundWidth,
                               height * (1.0 - 2 * kFrameMargin) / boundHeight});
  pageWidth *= fit;
  pageHeight *= fit;
  scene->m_pageWidth = pageWidth;
  scene->m_pageHeight = pageHeight;

  const cv::Size pageSize(std::max(1, static_cast<int>(std::lround(pageWidth))),
                          std::max(1, static_cast<int>(std::lround(pageHeight))));
  cv::Mat page;
  if (document.empty()) {
    page = RenderBuiltInPage(pageSize.width, pageSize.height);
  } else {
    // Area averaging keeps fine print from breaking into false patterns when a large document is
    // shrunk.
    cv::resize(document, page, pageSize, 0, 0, cv::INTER_AREA);
  }

  // Page coordinates to frame coordinates: turned about the page centre, which lands on the frame
  // centre. With y pointing down, this matrix turns clockwise as displayed.
  const double halfW = pageSize.width / 2.0;
  const double halfH = pageSize.height / 2.0;
  const cv::Matx23d toFrame(c, -s, width / 2.0 - (c * halfW - s * halfH), s, c,
                            height / 2.0 - (s * halfW + c * halfH));
  // Pixel centres lie on whole coordinates, so the sheet's outer edges are half a pixel further
  // out. The corners go top left, top right, bottom right, bottom left as seen on the page itself,
  // and keep that order when it is turned.
  const double pageEdges[4][2] = {{-0.5, -0.5},
                                  {pageSize.width - 0.5, -0.5},
                                  {pageSize.width - 0.5, pageSize.height - 0.5},
                                  {-0.5, pageSize.height - 0.5}};
  double pageRight = 0;
  for (int k = 0; k < 4; ++k) {
    const double x =
        toFrame(0, 0) * pageEdges[k][0] + toFrame(0, 1) * pageEdges[k][1] + toFrame(0, 2);
    const double y =
        toFrame(1, 0) * pageEdges[k][0] + toFrame(1, 1) * pageEdges[k][1] + toFrame(1, 2);
    scene->m_pageCorners[2 * k] = static_cast<float>(x);
    scene->m_pageCorners[2 * k + 1] = static_cast<float>(y);
    pageRight = std::max(pageRight, x);
  }
  cv::Mat turnedPage;
  cv::Mat coverage;
  cv::warpAffine(page, turnedPage, toFrame, cv::Size(width, height), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar::all(0));
  // A white sheet warped with the same matrix and interpolation gives each pixel's page share. The
  // two warps must stay alike, or the page gets a dark or bright rim.
  cv::warpAffine(cv::Mat(pageSize, CV_8UC1, cv::Scalar(255)), coverage, toFrame,
                 cv::Size(width, height), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));

  // The warped page is already weighted by its coverage at the edges: desk × (1 − a) + page.
  cv::Mat alpha;
  coverage.convertTo(alpha, CV_32F, 1.0 / 255.0);
  cv::Mat desk;
  switch (deskKind) {
    case SimulatedDesk::kDark:
      desk = RenderDesk(width, height, rng);
      break;
    case SimulatedDesk::kWood:
      desk = RenderWoodDesk(width, height, rng);
      break;
    case SimulatedDesk::kWhite:
      desk = RenderWhiteDesk(width, height, rng);
      break;
    case SimulatedDesk::kPattern:
      desk = RenderPatternDesk(width, height, rng);
      break;
  }
  if (deskKind != SimulatedDesk::kDark) {
    // On a light desk the page casts a soft shadow towards the bottom right.
    cv::Mat shadow;
    const cv::Matx23d shift(1, 0, 5, 0, 1, 7);
    cv::warpAffine(alpha, shadow, shift, alpha.size());
    cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), 6.0);
    // The shadow takes at most 22 percent, so a desk value of 214 falls to about 167. It is
    // applied to the desk before the page goes on, so the page itself stays unshaded.
    desk = desk.mul(Merge3(1.0 - 0.22 * shadow));
  }
  cv::Mat alpha3 = Merge3(alpha);
  cv::Mat pageFloat;
  turnedPage.convertTo(pageFloat, CV_32FC3);
  // For a half-covered pixel with page 240 and desk 60, the warp already left 120, so the sum is
  // 60 × 0.5 + 120 = 150. Multiplying the page by alpha again would darken its edge.
  cv::Mat composed = desk.mul(cv::Scalar::all(1.0) - alpha3) + pageFloat;
  if (hand) {
    cv::Mat skin;
    const cv::Mat handCoverage = RenderHand(width, height, pageRight, skin);
    // Its shadow first, then the hand over it.
    cv::Mat shadow;
    const cv::Matx23d shift(1, 0, 10, 0, 1, 14);
    cv::warpAffine(handCoverage, shadow, shift, handCoverage.size());
    cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), 9.0);
    composed = composed.mul(Merge3(1.0 - 0.3 * shadow));
    const cv::Mat hand3 = Merge3(handCoverage);
    // Unlike the warped page, the skin colour is not yet weighted, so here it is multiplied by the
    // coverage.
    composed = composed.mul(cv::Scalar::all(1.0) - hand3) + skin.mul(hand3);
  }
  if (deskKind != SimulatedDesk::kDark) {
    // A little vignetting, as a lens gives over a bright scene.
    cv::Mat vignette(height, width, CV_32F);
    for (int y = 0; y < height; ++y) {
      auto* row = vignette.ptr<float>(y);
      const double dy = (y - height / 2.0) / (height / 2.0);
      for (int x = 0; x < width; ++x) {
        const double dx = (x - width / 2.0) / (width / 2.0);
        // The factor is 1 at the centre, about 0.92 at the middle of a side and about 0.84 in the
        // corners.
        row[x] = static_cast<float>(1.0 - 0.08 * (dx * dx + dy * dy));
      }
    }
    composed = composed.mul(Merge3(vignette));
  }

  scene->m_still.assign(FrameBytes(width, height), 0);
  // This matrix borrows the scene's own buffer. The conversion writes into it because size and
  // type already match; a mismatch would make OpenCV allocate another buffer and leave m_still
  // zero.
  cv::Mat still(height, width, CV_8UC3, scene->m_still.data(), static_cast<size_t>(stride));
  composed.convertTo(still, CV_8UC3);

  // Sensor noise, about ±2 grey levels, split into what is added and what is subtracted so that
  // each frame costs two saturating passes.
  const size_t noiseBytes = scene->m_still.size() + kNoiseSlack;
  // The noise is longer than a frame by the slack, so a window starting at any offset below the
  // slack stays inside it.
  cv::Mat noise(1, static_cast<int>(noiseBytes), CV_16S);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.5);
  scene->m_noiseUp.resize(noiseBytes);
  scene->m_noiseDown.resize(noiseBytes);
  const int16_t* values = noise.ptr<int16_t>();
  for (size_t i = 0; i < noiseBytes; ++i) {
    // The limit of 4 trims rare outliers. A value of -3 is stored as 0 to add and 3 to subtract,
    // so at least one of the two is 0 for each byte.
    const int v = std::clamp<int>(values[i], -4, 4);
    scene->m_noiseUp[i] = static_cast<uint8_t>(std::max(v, 0));
    scene->m_noiseDown[i] = static_cast<uint8_t>(std::max(-v, 0));
  }
  return scene;
}

// Writes stride × height bytes to dst. The scene is not changed and the generator belongs to the
// caller, so several streams can render from one scene.
void MainHeadScene::Render(uint8_t* dst, std::minstd_rand& random) const {
  const size_t stride = static_cast<size_t>(FrameStride(m_width));
  const size_t offset = random() % kNoiseSlack;
  const int columns = static_cast<int>(stride);
  // The frame is treated as single bytes, row padding included, so one pass covers all channels.
  // The const_cast is there because cv::Mat takes a non-const pointer; these matrices are only
  // read.
  const cv::Mat still(m_height, columns, CV_8UC1, const_cast<uint8_t*>(m_still.data()), stride);
  const cv::Mat up(m_height, columns, CV_8UC1, const_cast<uint8_t*>(m_noiseUp.data() + offset),
                   stride);
  const cv::Mat down(m_height, columns, CV_8UC1, const_cast<uint8_t*>(m_noiseDown.data() + offset),
                     stride);
  cv::Mat frame(m_height, columns, CV_8UC1, dst, stride);
  imaging::RunSerially([&] {
    // Both passes use the same offset, which keeps each pair of noise values together. Saturation
    // holds the result within 0 to 255: 254 plus 3 stays at 255 and does not wrap to black.
    cv::add(still, up, frame);
    cv::subtract(frame, down, frame);
  });
}

SecondaryHeadScene::SecondaryHeadScene(int32_t width, int32_t height)
    : m_width(width), m_height(height), m_background(FrameBytes(width, height), 0) {
  if (m_background.empty()) {
    return;
  }
  cv::Mat background(height, width, CV_8UC3, m_background.data(),
                     static_cast<size_t>(FrameStride(width)));
  for (int y = 0; y < height; ++y) {
    auto* row = background.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      // At 800 × 600, blue rises from 90 to 189 down the frame and green from 60 to 139 across it,
      // so the casts stay within a byte.
      row[x] = cv::Vec3b(static_cast<uint8_t>(90 + 100 * y / height),
                         static_cast<uint8_t>(60 + 80 * x / width), 70);
    }
  }
  for (int x = 0; x < width; x += 50) {
    cv::line(background, cv::Point(x, 0), cv::Point(x, height - 1), cv::Scalar(110, 110, 110), 1);
  }
  for (int y = 0; y < height; y += 50) {
    cv::line(background, cv::Point(0, y), cv::Point(width - 1, y), cv::Scalar(110, 110, 110), 1);
  }
}

// The picture depends on the frame number alone. Copying the background first wipes the previous
// frame's shapes from a reused buffer. With an empty background, dst is left untouched.
void SecondaryHeadScene::Render(uint8_t* dst, int64_t frameNumber) const {
  if (m_background.empty()) {
    return;
  }
  std::copy(m_background.begin(), m_background.end(), dst);
  cv::Mat frame(m_height, m_width, CV_8UC3, dst, static_cast<size_t>(FrameStride(m_width)));
  // The divisor matches kSimulatedFramesPerSecond and must change with it for the motion to keep
  // its speed.
  const double t = static_cast<double>(frameNumber) / 25.0;
  // At 800 × 600 the centre stays within about 266 pixels of the middle across and 150 down, so
  // the disc of radius 60 never leaves the frame.
  const cv::Point centre(static_cast<int>(m_width / 2 + m_width / 3 * std::sin(t * 1.3)),
                         static_cast<int>(m_height / 2 + m_height / 4 * std::sin(t * 2.1)));
  cv::circle(frame, centre, m_height / 10, cv::Scalar(40, 200, 240), cv::FILLED, cv::LINE_AA);
  // The bar moves 8 pixels per frame and starts again after 100 frames at a width of 800, about 4
  // seconds.
  const int barX = static_cast<int>(frameNumber * 8 % std::max(1, m_width));
  cv::rectangle(frame, cv::Rect(barX, 0, 6, m_height), cv::Scalar(240, 240, 240), cv::FILLED);
  cv::putText(frame, "secondary head  frame " + std::to_string(frameNumber),
              cv::Point(16, m_height - 20), cv::FONT_HERSHEY_SIMPLEX, 0.8,
              cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
}

}  // namespace velmora
