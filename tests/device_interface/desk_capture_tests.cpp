// SPDX-License-Identifier: Apache-2.0
// The detection method and the start head end to end through the exports: a copy of the library
// sits in a directory of its own beside a velmora.ini, the simulated camera lays its page on the
// desk VELMORA_SIM_DESK names, and the automated operator (or hands-free capture) takes the
// picture. Under Method=adaptive every desk gives the page upright and cropped, without desk; under
// the classic method a bright desk gives the picture it always gave (the detector's scan region).
// With StartHead=main a run opens on the main head and, with AutoCapture, takes the picture without
// any click.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "automated_operator.h"
#include "build_tree_path.h"
#include "loaded_library.h"
#include "param_name.h"
#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using velmora::tools::OperatorAction;
using velmora::tools::OperatorHead;
using velmora::tools::OperatorOutcome;
using velmora::tools::OperatorPlan;
using PhotographFunction = int32_t (*)(const char* path, int32_t reserved);

// The simulated page (an A4 sheet in landscape) halved to the 800 × 600 image: about 663 × 469.
constexpr int kPageWidth = 663;
constexpr int kPageHeight = 469;

struct Patch {
  double grey = 0;    // mean grey
  double colour = 0;  // mean of the largest minus the smallest channel
};

Patch MeanOf(const QImage& image, const QRect& region) {
  double grey = 0;
  double colour = 0;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      const int r = qRed(pixel);
      const int g = qGreen(pixel);
      const int b = qBlue(pixel);
      grey += 0.299 * r + 0.587 * g + 0.114 * b;
      colour += std::max({r, g, b}) - std::min({r, g, b});
    }
  }
  const double count = static_cast<double>(region.width()) * region.height();
  return {grey / count, colour / count};
}

// The page upright and cropped: its size, and nothing but the page's clean margin along every
// border and in every corner. Desk blended into the border, or a page left tilted (desk in the
// corners), makes a strip darker than the margin just inside it, or coloured (wood, skin, cloth).
// With a hand over the page's right edge that edge's strip holds the hand: it is not looked at.
void ExpectUprightPageWithoutDesk(const QImage& picture, bool handOnTheRight = false) {
  ASSERT_FALSE(picture.isNull());
  EXPECT_NEAR(picture.width(), kPageWidth, 12);
  EXPECT_NEAR(picture.height(), kPageHeight, 12);
  const int w = picture.width();
  const int h = picture.height();
  const int strip = 3;
  const int corner = 8;
  const int inset = 14;  // the margin just inside, where the page is surely page
  struct Region {
    const char* name;
    QRect edge;
    QRect inside;
  };
  const Region regions[] = {
      {"top", QRect(40, 0, w - 80, strip), QRect(40, inset, w - 80, strip)},
      {"bottom", QRect(40, h - strip, w - 80, strip), QRect(40, h - inset - strip, w - 80, strip)},
      {"left", QRect(0, 40, strip, h - 80), QRect(inset, 40, strip, h - 80)},
      {"right", QRect(w - strip, 40, strip, h - 80), QRect(w - inset - strip, 40, strip, h - 80)},
      {"top-left", QRect(0, 0, corner, corner), QRect(inset, inset, corner, corner)},
      {"top-right", QRect(w - corner, 0, corner, corner),
       QRect(w - inset - corner, inset, corner, corner)},
      {"bottom-left", QRect(0, h - corner, corner, corner),
       QRect(inset, h - inset - corner, corner, corner)},
      {"bottom-right", QRect(w - corner, h - corner, corner, corner),
       QRect(w - inset - corner, h - inset - corner, corner, corner)},
  };
  for (const Region& region : regions) {
    if (handOnTheRight && std::string(region.name) == "right") {
      continue;
    }
    const Patch edge = MeanOf(picture, region.edge);
    const Patch inside = MeanOf(picture, region.inside);
    EXPECT_GT(inside.grey, 190.0) << region.name << ": no page margin inside";
    EXPECT_NEAR(edge.grey, inside.grey, 6.0) << region.name << ": desk at the border";
    EXPECT_LT(edge.colour, 14.0) << region.name << ": colour at the border";
  }
}

class DeskCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.Path().empty());
    setenv("VELMORA_CAMERA", "simulated", 1);
    fs::copy_file(velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH),
                  m_dir.Path() / "libvelmora.so.0");
  }
  void TearDown() override {
    unsetenv("VELMORA_SIM_DESK");
    unsetenv("VELMORA_SIM_HAND");
  }

  void WriteOptions(const std::string& text) {
    std::ofstream(m_dir.Path() / "velmora.ini") << text;
  }
  std::string PicturePath(int run = 0) const {
    return (m_dir.Path() / ("picture" + std::to_string(run) + ".png")).string();
  }

  // `runs` photograph calls in one load of the library, the operator armed with `plan` for each.
  // Returns the last run's outcome.
  OperatorOutcome Photograph(const OperatorPlan& plan, int runs = 1) {
    velmora::testing::LoadedLibrary library((m_dir.Path() / "libvelmora.so.0").c_str());
    EXPECT_TRUE(library.Loaded());
    const auto photograph = library.FunctionNamed<PhotographFunction>("photograph");
    if (photograph == nullptr) {
      ADD_FAILURE() << "no photograph export";
      return OperatorOutcome::kNotStarted;
    }
    OperatorOutcome outcome = OperatorOutcome::kNotStarted;
    for (int run = 0; run < runs; ++run) {
      velmora::tools::ArmAutomatedOperator(plan);
      EXPECT_EQ(photograph(PicturePath(run).c_str(), 0), 0);
      outcome = velmora::tools::LastOperatorReport().outcome;
    }
    return outcome;
  }

  static OperatorPlan Plan(OperatorHead head, OperatorAction action) {
    OperatorPlan plan;
    plan.head = head;
    plan.action = action;
    plan.timeoutMs = 30000;
    return plan;
  }

  velmora::testing::TemporaryDirectory m_dir;
};

struct DeskCase {
  const char* name;
  const char* desk;
  const char* hand;
  bool adaptive;
};

class DeskCases : public DeskCaptureTest, public ::testing::WithParamInterface<DeskCase> {};

TEST_P(DeskCases, ShutterOnTheMainHeadGivesThePictureOfTheMethod) {
  const DeskCase& c = GetParam();
  setenv("VELMORA_SIM_DESK", c.desk, 1);
  setenv("VELMORA_SIM_HAND", c.hand, 1);
  WriteOptions(std::string("[detection]\nMethod=") + (c.adaptive ? "adaptive" : "classic") + "\n");
  ASSERT_EQ(Photograph(Plan(OperatorHead::kMain, OperatorAction::kShutter)),
            OperatorOutcome::kShutter);
  const QImage picture(QString::fromStdString(PicturePath()));
  ASSERT_FALSE(picture.isNull()) << "no picture";
  if (c.adaptive) {
    ExpectUprightPageWithoutDesk(picture, std::string(c.hand) == "1");
  } else {
    // The classic walks stop at their first sample on a desk brighter than the threshold: the box
    // is the scan region (the frame less its 1 % margins), and the picture is that part of the
    // 800 × 600 image, as it always was.
    EXPECT_EQ(picture.width(), 784);
    EXPECT_EQ(picture.height(), 588);
  }
}

INSTANTIATE_TEST_SUITE_P(Desks, DeskCases,
                         ::testing::Values(DeskCase{"WoodAdaptive", "wood", "0", true},
                                           DeskCase{"WhiteAdaptive", "white", "0", true},
                                           DeskCase{"WoodClassic", "wood", "0", false},
                                           DeskCase{"WhiteClassic", "white", "0", false},
                                           DeskCase{"DarkAdaptive", "dark", "0", true},
                                           // The hand covers the page's right edge: the picture
                                           // is the page all the same (the hand does not stretch
                                           // it), with the hand in it.
                                           DeskCase{"PatternWithHandAdaptive", "pattern", "1",
                                                    true}),
                         velmora::testing::ParamName());

// StartHead=main with AutoCapture: the operator is told to stay on the secondary head and to close
// the dialog once it shows the secondary head's live picture, so no click switches heads or takes
// the picture. Each run opens on the main head (whose page on the dark desk is no live picture
// to the operator), counts from the first report and takes the page's picture by itself; a run
// that opened on the secondary head would be closed without one.
TEST_F(DeskCaptureTest, StartHeadMainTakesEachPictureWithoutAClick) {
  WriteOptions("[capture]\nStartHead=main\nAutoCapture=400\n[detection]\nMethod=adaptive\n");
  Photograph(Plan(OperatorHead::kSecondary, OperatorAction::kClose), 2);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const QImage picture(QString::fromStdString(PicturePath(run)));
    ASSERT_FALSE(picture.isNull()) << "no picture";
    ExpectUprightPageWithoutDesk(picture);
  }
}

}  // namespace
