// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "core/canvas.h"
#include "frame_pattern.h"
#include "param_name.h"

namespace velmora::ui {
namespace {

using velmora::testing::DecodePatternPixel;
using velmora::testing::MakePatternFrame;
using velmora::testing::PatternFrame;
using velmora::testing::UnderDestinationPixel;

constexpr Rgb kBackground{1, 2, 250};

bool SameColour(Rgb a, Rgb b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

struct StretchCase {
  const char* name;
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t canvasWidth;
  int32_t canvasHeight;
  CanvasRect destination;
};

class StretchTest : public ::testing::TestWithParam<StretchCase> {};

// Every drawn pixel must be a copy of one source pixel lying under it (a blend of neighbours
// decodes to neither, a stride or offset error to the wrong one), and nothing outside the
// destination rectangle may change.
TEST_P(StretchTest, PicksOneSourcePixelUnderEachDestinationPixel) {
  const StretchCase& c = GetParam();
  const PatternFrame frame = MakePatternFrame(c.frameWidth, c.frameHeight);
  Canvas canvas(c.canvasWidth, c.canvasHeight);
  ASSERT_TRUE(canvas.IsValid());
  canvas.Fill(kBackground);
  canvas.StretchFrame(
      BgrFrame{frame.bytes.data(), frame.width, frame.height, frame.stride, frame.bytes.size()},
      c.destination);

  const int64_t destinationWidth = int64_t{c.destination.right} - c.destination.left;
  const int64_t destinationHeight = int64_t{c.destination.bottom} - c.destination.top;
  int wrong = 0;
  for (int32_t y = 0; y < c.canvasHeight; ++y) {
    for (int32_t x = 0; x < c.canvasWidth; ++x) {
      const Rgb pixel = canvas.PixelAt(x, y);
      const bool inside = x >= c.destination.left && x < c.destination.right &&
                          y >= c.destination.top && y < c.destination.bottom;
      if (!inside) {
        wrong += SameColour(pixel, kBackground) ? 0 : 1;
        continue;
      }
      const auto source = DecodePatternPixel(pixel.red, pixel.green, pixel.blue);
      const bool picked = UnderDestinationPixel(source.x, int64_t{x} - c.destination.left,
                                                frame.width, destinationWidth) &&
                          UnderDestinationPixel(source.y, int64_t{y} - c.destination.top,
                                                frame.height, destinationHeight);
      if (!picked && wrong++ < 5) {
        ADD_FAILURE() << "canvas (" << x << ", " << y << ") holds source (" << source.x << ", "
                      << source.y << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

const StretchCase kStretchCases[] = {
    {"reduce_main_head_into_preview", 1600, 1200, 430, 502, {0, 89, 430, 411}},
    {"reduce_secondary_head_into_preview", 800, 600, 430, 502, {0, 89, 430, 411}},
    {"enlarge_padded_rows", 37, 23, 210, 120, {5, 7, 205, 107}},
    {"clipped_by_every_canvas_edge", 64, 48, 60, 50, {-20, -10, 100, 80}},
    {"one_pixel_frame", 1, 1, 9, 9, {2, 2, 7, 7}},
    // Clipped to the canvas, mapped over a destination wider than any 32-bit difference.
    {"destination_spanning_the_integer_range",
     1600,
     1200,
     60,
     50,
     {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
};
INSTANTIATE_TEST_SUITE_P(Cases, StretchTest, ::testing::ValuesIn(kStretchCases),
                         velmora::testing::ParamName());

// A buffer shorter than the frame: the rows it covers are drawn, the rest reads as black, and
// nothing past its end is read (the vector is exactly `length` bytes, so ASan sees an overread).
TEST(CanvasTest, ShortBufferDrawsWhatItHoldsAndBlackForTheRest) {
  const PatternFrame frame = MakePatternFrame(10, 10);
  const size_t length = static_cast<size_t>(frame.stride) * 4 + 7;  // four rows and two pixels
  const std::vector<uint8_t> shortBuffer(frame.bytes.begin(), frame.bytes.begin() + length);
  Canvas canvas(10, 10);
  canvas.Fill(kBackground);
  canvas.StretchFrame(BgrFrame{shortBuffer.data(), 10, 10, frame.stride, length},
                      CanvasRect{0, 0, 10, 10});
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      const Rgb pixel = canvas.PixelAt(x, y);
      const bool covered = y < 4 || (y == 4 && x < 2);
      if (covered) {
        const auto source = DecodePatternPixel(pixel.red, pixel.green, pixel.blue);
        EXPECT_EQ(source.x, x);
        EXPECT_EQ(source.y, y);
      } else {
        EXPECT_TRUE(SameColour(pixel, Rgb{0, 0, 0})) << x << ", " << y;
      }
    }
  }
}

TEST(CanvasTest, InvalidSizesGiveAnInvalidCanvasThatIgnoresDrawing) {
  for (const auto& [width, height] : {std::pair{0, 10}, std::pair{10, -1}}) {
    Canvas canvas(width, height);
    EXPECT_FALSE(canvas.IsValid());
    canvas.Fill(kBackground);
    const CanvasPoint points[] = {{0, 0}, {5, 5}};
    canvas.DrawPolyline(points, kBackground, 2);
    canvas.DrawText(u"x", CanvasPoint{0, 0}, kBackground);
    EXPECT_EQ(canvas.Width(), 0);
  }
}

// Without a font that has CJK glyphs every character comes out as the same missing-glyph box, so
// two different characters would draw the same pixels.
TEST(CanvasTest, TextDrawsDistinctCjkGlyphsInItsColourWithoutBlending) {
  static constexpr Rgb kText{129, 42, 142};
  auto draw = [](std::u16string_view text) {
    auto canvas = std::make_unique<Canvas>(40, 30);
    canvas->Fill(kBackground);
    canvas->DrawText(text, CanvasPoint{2, 2}, kText);
    return canvas;
  };
  const auto up = draw(u"上");
  const auto down = draw(u"下");
  int inkUp = 0;
  int differing = 0;
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      const Rgb a = up->PixelAt(x, y);
      // Transparent background and no antialiasing: every pixel is the text or the background.
      EXPECT_TRUE(SameColour(a, kText) || SameColour(a, kBackground)) << x << ", " << y;
      inkUp += SameColour(a, kText) ? 1 : 0;
      differing += SameColour(a, down->PixelAt(x, y)) ? 0 : 1;
    }
  }
  EXPECT_GT(inkUp, 10);
  EXPECT_GT(differing, 10);
}

// Lines far outside the picture (corners of a wild detection) must neither crash nor hang.
TEST(CanvasTest, PolylineWithExtremeCoordinatesIsClipped) {
  Canvas canvas(64, 48);
  canvas.Fill(kBackground);
  const CanvasPoint points[] = {
      {INT32_MIN, INT32_MIN}, {INT32_MAX, 10}, {20, INT32_MAX}, {-5, 20}, {INT32_MIN, INT32_MIN}};
  canvas.DrawPolyline(points, Rgb{41, 224, 224}, 2);
  EXPECT_TRUE(canvas.IsValid());
}

}  // namespace
}  // namespace velmora::ui
