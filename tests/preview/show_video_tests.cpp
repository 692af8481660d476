// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame_pattern.h"
#include "param_name.h"
#include "platform/tick_counter.h"
#include "preview/show_video.h"
#include "ui/qt/drawing/preview_surface.h"

namespace velmora {
namespace {

using velmora::testing::MakePatternFrame;
using velmora::testing::PatternFrame;

constexpr QRgb kBar = 0xff787878u;
constexpr QRgb kQuad = 0xff29e0e0u;
constexpr QRgb kMessage = 0xff812a8eu;

// ---------------------------------------------------------------------------------------------
// Composed pictures

std::atomic<uint32_t> g_now{0};
uint32_t FakeTick() {
  return g_now.load();
}

class ShowVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    platform::SetTickSourceForTesting(&FakeTick);
    m_preview.m_targetWindow = m_surface;
  }
  void TearDown() override { platform::SetTickSourceForTesting(nullptr); }

  // Delivers a frame and returns the picture it produced (null when none was presented).
  QImage Deliver(const PatternFrame& frame) {
    return Deliver(frame.bytes.data(), frame.width, frame.height,
                   static_cast<int32_t>(frame.bytes.size()));
  }
  QImage Deliver(const uint8_t* data, int32_t width, int32_t height, int32_t length) {
    const uint64_t before = m_surface->PresentCount();
    m_preview.ReceiveFrame(data, width, height, length);
    return m_surface->PresentCount() == before ? QImage() : m_surface->LatestImage();
  }

  static int CountPixels(const QImage& image, QRgb colour, int left = 0, int top = 0,
                         int right = std::numeric_limits<int>::max(),
                         int bottom = std::numeric_limits<int>::max()) {
    int count = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
      for (int x = std::max(left, 0); x < std::min(right, image.width()); ++x) {
        count += image.pixel(x, y) == colour ? 1 : 0;
      }
    }
    return count;
  }

  // Whether `colour` appears within one pixel of (x, y).
  static bool NearPixel(const QImage& image, int x, int y, QRgb colour) {
    return CountPixels(image, colour, x - 1, y - 1, x + 2, y + 2) > 0;
  }

  void SetQuad(const std::array<float, 8>& corners) {
    for (size_t i = 0; i < 8; ++i) {
      m_preview.m_quad[i] = corners[i];
    }
  }

  std::atomic<int> m_repaints{0};
  std::shared_ptr<ui::QtPreviewSurface> m_surface =
      std::make_shared<ui::QtPreviewSurface>(430, 502, [this] { ++m_repaints; });
  CShowVideo m_preview;
  // Uniform dark frames: none of the overlay colours can come from the picture itself.
  PatternFrame m_dark800 = UniformFrame(800, 600, 20);
  PatternFrame m_dark1600 = UniformFrame(1600, 1200, 20);

  static PatternFrame UniformFrame(int32_t width, int32_t height, uint8_t value) {
    PatternFrame frame{width, height, FrameStride(width), {}};
    frame.bytes.assign(FrameBytes(width, height), value);
    return frame;
  }
};

TEST_F(ShowVideoTest, LetterboxesTheFrameBetweenGreyBars) {
  const PatternFrame frame = MakePatternFrame(800, 600);
  const QImage image = Deliver(frame);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(430, 502));
  EXPECT_EQ(m_repaints.load(), 1);
  EXPECT_EQ(m_preview.Geometry().viewRect, (PixelRect{0, 89, 430, 411}));
  EXPECT_EQ(CountPixels(image, kBar, 0, 0, 430, 89), 430 * 89);
  EXPECT_EQ(CountPixels(image, kBar, 0, 411, 430, 502), 430 * 91);
  EXPECT_EQ(CountPixels(image, kBar, 0, 89, 430, 411), 0);
  // Corners of the view show the frame's corners.
  EXPECT_EQ(image.pixel(0, 89), qRgb(0, 0, 0));
  const auto last =
      velmora::testing::DecodePatternPixel(static_cast<uint8_t>(qRed(image.pixel(429, 410))),
                                           static_cast<uint8_t>(qGreen(image.pixel(429, 410))),
                                           static_cast<uint8_t>(qBlue(image.pixel(429, 410))));
  EXPECT_EQ(last.x, 799);
  EXPECT_EQ(last.y, 599);
}

// A frame so tall that its view is narrower than one pixel: nothing of it shows, bars everywhere.
TEST_F(ShowVideoTest, EmptyViewLeavesOnlyBars) {
  const PatternFrame frame = UniformFrame(1, 100000, 20);
  const QImage image = Deliver(frame);
  EXPECT_EQ(m_preview.Geometry().viewRect.left, m_preview.Geometry().viewRect.right);
  EXPECT_EQ(CountPixels(image, kBar), 430 * 502);
}

// The rectangle (100, 100)-(700, 500) of an 800 × 600 frame maps to (53, 142)-(376, 357).
TEST_F(ShowVideoTest, QuadrilateralDrawnOnItsEdgesOnlyWhenShown) {
  Deliver(m_dark800);  // the first frame of a size clears the corners; set them afterwards
  SetQuad({100, 100, 700, 100, 700, 500, 100, 500});

  const QImage hidden = Deliver(m_dark800);
  EXPECT_EQ(CountPixels(hidden, kQuad), 0);

  m_preview.m_showQuad = 1;
  const QImage shown = Deliver(m_dark800);
  EXPECT_TRUE(NearPixel(shown, 214, 142, kQuad));              // top edge
  EXPECT_TRUE(NearPixel(shown, 376, 250, kQuad));              // right edge
  EXPECT_TRUE(NearPixel(shown, 214, 357, kQuad));              // bottom edge
  EXPECT_TRUE(NearPixel(shown, 53, 250, kQuad));               // left edge
  EXPECT_EQ(CountPixels(shown, kQuad, 56, 145, 373, 354), 0);  // inside
  EXPECT_EQ(CountPixels(shown, kQuad, 0, 0, 430, 138), 0);     // above
  // A 2-pixel pen: the top edge is two rows thick, not one and not three or more.
  EXPECT_EQ(CountPixels(shown, kQuad, 214, 138, 215, 147), 2);
}

TEST_F(ShowVideoTest, ZeroCornersCollapseOnTheViewTopLeft) {
  m_preview.m_showQuad = 1;
  const QImage image = Deliver(m_dark800);
  EXPECT_EQ(CountPixels(image, kQuad, 3, 0, 430, 502), 0);
  EXPECT_EQ(CountPixels(image, kQuad, 0, 0, 430, 87), 0);
}

TEST_F(ShowVideoTest, FrameSizeChangeDropsTheCornersAndRecomputesTheView) {
  Deliver(m_dark800);
  SetQuad({1, 2, 3, 4, 5, 6, 7, 8});
  Deliver(m_dark800);
  EXPECT_EQ(m_preview.m_quad[7].load(), 8.0f);  // same size: kept

  Deliver(m_dark1600);
  for (const std::atomic<float>& value : m_preview.m_quad) {
    EXPECT_EQ(value.load(), 0.0f);
  }
  EXPECT_EQ(m_preview.Geometry().width, 1600);
  EXPECT_EQ(m_preview.Geometry().height, 1200);
  EXPECT_EQ(m_preview.Geometry().viewRect, (PixelRect{0, 89, 430, 411}));
}

// A control resized under the same frame size gets a new view rectangle but keeps its corners.
TEST_F(ShowVideoTest, ClientResizeRecomputesTheViewAndKeepsTheCorners) {
  Deliver(m_dark800);
  SetQuad({1, 2, 3, 4, 5, 6, 7, 8});
  m_surface->SetClientSize(640, 360);
  const QImage image = Deliver(m_dark800);
  EXPECT_EQ(image.size(), QSize(640, 360));
  EXPECT_EQ(m_preview.Geometry().viewRect, (PixelRect{79, 0, 559, 360}));
  EXPECT_EQ(m_preview.m_quad[0].load(), 1.0f);
}

struct MessageCase {
  const char* name;
  uint32_t setAt;
};

class MessageTimingTest : public ShowVideoTest,
                          public ::testing::WithParamInterface<MessageCase> {};

// Drawn on frames up to 1999 ms after SetMessage and on none from 2000 ms on; the tick difference
// is unsigned, so a wrap of the counter in between does not end the message early.
TEST_P(MessageTimingTest, ShownForItsDurationOnly) {
  g_now = GetParam().setAt;
  m_preview.SetMessage(u"阈值: 120", 2000);
  for (const uint32_t offset : {0u, 1999u}) {
    g_now = GetParam().setAt + offset;
    EXPECT_GT(CountPixels(Deliver(m_dark800), kMessage, 10, 10, 430, 89), 20) << offset;
  }
  for (const uint32_t offset : {2000u, 2001u, 0x80000000u}) {
    g_now = GetParam().setAt + offset;
    EXPECT_EQ(CountPixels(Deliver(m_dark800), kMessage), 0) << offset;
  }
}

const MessageCase kMessageCases[] = {
    {"plain", 1000},
    {"tick_wraps_in_between", 0xffffffffu - 1000},
};
INSTANTIATE_TEST_SUITE_P(Cases, MessageTimingTest, ::testing::ValuesIn(kMessageCases),
                         velmora::testing::ParamName());

TEST_F(ShowVideoTest, MessageStartsAtItsTopLeftCornerAndANewerOneReplacesIt) {
  m_preview.SetMessage(u"上移", 2000);
  const QImage image = Deliver(m_dark800);
  EXPECT_GT(CountPixels(image, kMessage), 20);
  EXPECT_EQ(CountPixels(image, kMessage, 0, 0, 430, 10), 0);  // nothing above y = 10
  EXPECT_EQ(CountPixels(image, kMessage, 0, 0, 10, 502), 0);  // nothing left of x = 10

  g_now = 2500;
  m_preview.SetMessage(u"下移", 0);  // replaces text and timing at once: nothing to show
  EXPECT_EQ(CountPixels(Deliver(m_dark800), kMessage), 0);
}

struct BadFrameCase {
  const char* name;
  bool nullData;
  int32_t width;
  int32_t height;
  int32_t length;
};

class BadFrameTest : public ShowVideoTest, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadFrameTest, SkippedWithoutAnyEffect) {
  const BadFrameCase& c = GetParam();
  std::vector<uint8_t> bytes(64, 7);
  m_preview.ReceiveFrame(c.nullData ? nullptr : bytes.data(), c.width, c.height, c.length);
  EXPECT_EQ(m_surface->PresentCount(), 0u);
  EXPECT_EQ(m_repaints.load(), 0);
  EXPECT_EQ(m_preview.Geometry().width, 0);
  EXPECT_EQ(m_preview.Geometry().viewRect, PixelRect{});
}

const BadFrameCase kBadFrames[] = {
    {"null_data", true, 4, 4, 48},
    {"zero_width", false, 0, 4, 48},
    {"negative_height", false, 4, -4, 48},
    {"zero_length", false, 4, 4, 0},
    {"negative_length", false, 4, 4, -48},
    {"width_beyond_the_frame_layout", false, std::numeric_limits<int32_t>::max(), 1, 64},
};
INSTANTIATE_TEST_SUITE_P(Cases, BadFrameTest, ::testing::ValuesIn(kBadFrames),
                         velmora::testing::ParamName());

// Only the frame's own bytes are read, whatever the length claims; a short buffer is drawn as far
// as it goes. The buffers are exactly their real size, so ASan reports any overread.
TEST_F(ShowVideoTest, LengthIsClampedToTheImage) {
  const PatternFrame frame = MakePatternFrame(800, 600);
  const auto size = static_cast<int32_t>(frame.bytes.size());
  const QImage overlong = Deliver(frame.bytes.data(), 800, 600, size + 4096);
  ASSERT_FALSE(overlong.isNull());
  EXPECT_EQ(overlong, Deliver(frame));

  const std::vector<uint8_t> half(frame.bytes.begin(), frame.bytes.begin() + size / 2);
  const QImage shortImage = Deliver(half.data(), 800, 600, size / 2);
  ASSERT_FALSE(shortImage.isNull());
  EXPECT_EQ(shortImage.pixel(215, 100), overlong.pixel(215, 100));  // upper half: the frame
  EXPECT_EQ(shortImage.pixel(215, 400), qRgb(0, 0, 0));             // lower half: black
}

TEST_F(ShowVideoTest, FramesAreSkippedOnceTheWindowIsGone) {
  m_surface->Detach();
  EXPECT_TRUE(Deliver(m_dark800).isNull());
  EXPECT_EQ(m_preview.Geometry().width, 0);

  m_preview.m_targetWindow = nullptr;
  EXPECT_TRUE(Deliver(m_dark800).isNull());
  EXPECT_EQ(m_repaints.load(), 0);
}

// Run under TSan: the GUI thread replacing the message and switching the overlay, the detector
// writing corners and the frame thread drawing all at once.
TEST_F(ShowVideoTest, MessageQuadAndFramesChangeHandsSafelyAcrossThreads) {
  platform::SetTickSourceForTesting(nullptr);
  std::atomic<bool> stop{false};
  std::thread frameThread([&] {
    for (int i = 0; i < 60; ++i) {
      m_preview.ReceiveFrame(m_dark800.bytes.data(), 800, 600,
                             static_cast<int32_t>(m_dark800.bytes.size()));
    }
    stop = true;
  });
  std::thread detectorThread([&] {
    for (float v = 0; !stop.load(); v += 1.0f) {
      for (std::atomic<float>& value : m_preview.m_quad) {
        value = v;
      }
      std::this_thread::yield();
    }
  });
  const std::u16string texts[] = {u"左移", u"右移：0.0150000", u"阈值：120"};
  for (int i = 0; !stop.load(); ++i) {
    m_preview.SetMessage(texts[i % 3], 2000);
    m_preview.m_showQuad = i % 2;
    std::this_thread::yield();
  }
  frameThread.join();
  detectorThread.join();
  EXPECT_EQ(m_surface->PresentCount(), 60u);
}

}  // namespace
}  // namespace velmora
