// SPDX-License-Identifier: Apache-2.0
// The pictures of the simulated two-head camera, in the frame layout (top-down BGR, 4-byte rows).
//
// Main head: a bright page lying on a desk, centred, turned clockwise (as displayed) by a given
// angle, filling about 65 % of the frame (less when a steep angle would push its corners out of
// the frame). The desk is a darker, slightly textured one by default; light wood, a white desk and
// a patterned cloth are the others (with the soft shadow a page casts there, and a little
// vignetting). A hand may lie over the page's right edge. The static scene is rendered once; each
// frame only adds cheap sensor noise to it.
// Secondary head: a gradient with a moving disc, a sweeping bar and a frame counter.
//
// Threads: a MainHeadScene is immutable once made and may be shared; a renderer belongs to the
// one thread that calls Render.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// What the main head's page lies on.
enum class SimulatedDesk {
  kDark,     // dark brownish grey, below the classic detector's threshold
  kWood,     // light wood with grain and plank seams
  kWhite,    // a white desk under a white page
  kPattern,  // a checked cloth in two colours, slightly turned
};

// The still picture of the main head, with the noise that frames add to it.
class MainHeadScene {
 public:
  // `documentPath` names an image file to show as the page; empty, a file that cannot be read, or
  // one whose header claims more than imaging::kMaxImagePixels pixels gives the built-in page. The
  // image operations run on the calling thread only (imaging::RunSerially), as Render's do.
  static std::shared_ptr<const MainHeadScene> Make(int32_t width, int32_t height,
                                                   double angleDegrees,
                                                   const std::string& documentPath,
                                                   SimulatedDesk desk = SimulatedDesk::kDark,
                                                   bool hand = false);

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  // Width and height of the page in pixels, before it is turned.
  double PageWidth() const { return m_pageWidth; }
  double PageHeight() const { return m_pageHeight; }
  // The page's outline in the frame: x0, y0, ..., x3, y3, clockwise on the screen from the corner
  // that is top-left before the page is turned (the outer edges of its corner pixels).
  const std::array<float, 8>& PageCorners() const { return m_pageCorners; }

  // One frame: the still with noise at a position chosen by `random`.
  void Render(uint8_t* dst, std::minstd_rand& random) const;

 private:
  MainHeadScene() = default;
  static std::shared_ptr<const MainHeadScene> MakeSerially(int32_t width, int32_t height,
                                                           double angleDegrees,
                                                           const std::string& documentPath,
                                                           SimulatedDesk desk, bool hand);

  int32_t m_width = 0;
  int32_t m_height = 0;
  double m_pageWidth = 0;
  double m_pageHeight = 0;
  std::array<float, 8> m_pageCorners{};
  std::vector<uint8_t> m_still;
  std::vector<uint8_t> m_noiseUp;    // added, then
  std::vector<uint8_t> m_noiseDown;  // subtracted; each longer than a frame by kNoiseSlack
};

// The moving picture of the secondary head.
class SecondaryHeadScene {
 public:
  SecondaryHeadScene(int32_t width, int32_t height);
  void Render(uint8_t* dst, int64_t frameNumber) const;

 private:
  int32_t m_width;
  int32_t m_height;
  std::vector<uint8_t> m_background;
};

// The angle the main head's page is turned by: VELMORA_SIM_ANGLE in degrees when it holds a
// number, else 6.
double SimulatedPageAngle();
// VELMORA_SIM_DOCUMENT, or empty.
std::string SimulatedDocumentPath();

// VELMORA_SIM_DESK: dark, wood, white or pattern (ASCII case ignored); unset or empty gives dark,
// and any other value gives dark with one diagnostic line.
SimulatedDesk SimulatedDeskKind();
// VELMORA_SIM_HAND: 1 lays a hand over the page, 0 (or unset, or empty) does not; any other value
// gives no hand with one diagnostic line.
bool SimulatedHand();
// The words of the two variables (exposed for tests): nothing for a value they do not know.
std::optional<SimulatedDesk> ParseSimulatedDesk(std::string_view text);
std::optional<bool> ParseSimulatedHand(std::string_view text);

// VELMORA_SIM_MOTION: for how many milliseconds from its start the main head's page drifts, when
// it holds a whole number (at most an hour); else 0, a page that lies still.
uint32_t SimulatedMotionMs();

// A move of the whole picture, in pixels: right and down for positive values.
struct PageOffset {
  int32_t x = 0;
  int32_t y = 0;
};

// Where the drifting page stands `elapsedMs` after the main head started: until `motionMs` it
// runs round a circle of 40 pixels' radius centred 80 pixels right of its resting place, once every
// 600 ms (about 420 pixels a second, never nearer its rest than 40 pixels); from then on it lies
// at rest, (0, 0).
PageOffset DriftOffset(uint32_t elapsedMs, uint32_t motionMs);

// `source` moved by `offset` into `target`, both frames of width × height in the frame layout; the
// part that nothing moves into repeats the nearest edge row or column.
void ShiftFrame(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                PageOffset offset);

}  // namespace velmora
