// The pictures of the simulated two-head camera, in the frame layout (top-down BGR, 4-byte rows).
//
// Main head: a bright page lying on a darker, slightly textured desk, centred, turned clockwise
// (as displayed) by a given angle, filling about 65 % of the frame (less when a steep angle would
// push its corners out of the frame). The static scene is rendered once; each frame only adds
// cheap sensor noise to it.
// Secondary head: a gradient with a moving disc, a sweeping bar and a frame counter.
//
// Threads: a MainHeadScene is immutable once made and may be shared; a renderer belongs to the
// one thread that calls Render.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velmora {

// The still picture of the main head, with the noise that frames add to it.
class MainHeadScene {
 public:
  // `documentPath` names an image file to show as the page; empty, a file that cannot be read, or
  // one whose header claims more than imaging::kMaxImagePixels pixels gives the built-in page. The
  // image operations run on the calling thread only (imaging::RunSerially), as Render's do.
  static std::shared_ptr<const MainHeadScene> Make(int32_t width, int32_t height,
                                                   double angleDegrees,
                                                   const std::string& documentPath);

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  // Width and height of the page in pixels, before it is turned.
  double PageWidth() const { return m_pageWidth; }
  double PageHeight() const { return m_pageHeight; }

  // One frame: the still with noise at a position chosen by `random`.
  void Render(uint8_t* dst, std::minstd_rand& random) const;

 private:
  MainHeadScene() = default;
  static std::shared_ptr<const MainHeadScene> MakeSerially(int32_t width, int32_t height,
                                                           double angleDegrees,
                                                           const std::string& documentPath);

  int32_t m_width = 0;
  int32_t m_height = 0;
  double m_pageWidth = 0;
  double m_pageHeight = 0;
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

}  // namespace velmora
