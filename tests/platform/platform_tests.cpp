#include <gtest/gtest.h>

#include <string>

#include "param_name.h"
#include "platform/module_directory.h"
#include "platform/text_conversion.h"
#include "platform/tick_counter.h"

namespace velmora::platform {
namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string wide;  // expected; empty for malformed input
};

class Utf8ToWideTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToWideTest, Converts) {
  EXPECT_EQ(Utf8ToWide(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWideTest,
    ::testing::Values(Utf8Case{"Empty", "", u""}, Utf8Case{"Ascii", "/tmp/a.jpg", u"/tmp/a.jpg"},
                      Utf8Case{"Chinese", "/tmp/\xe7\x85\xa7.png", u"/tmp/\u7167.png"},
                      Utf8Case{"Supplementary", "\xf0\x9f\x93\xb7", u"\U0001F4F7"},
                      // A truncated sequence or an overlong form fails the whole conversion.
                      Utf8Case{"Truncated", "ab\xe7\x85", u""},
                      Utf8Case{"Overlong", "\xc0\xaf", u""},
                      Utf8Case{"Surrogate", "\xed\xa0\x80", u""}),
    velmora::testing::ParamName());

TEST(TextConversion, RoundTripsAndReplacesLoneSurrogates) {
  const std::u16string text = u"\u62cd    \u7167 \U0001F4F7";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t{0xD800})), "\xef\xbf\xbd");
}

uint32_t FixedTick() {
  return 0xFFFFFFF0u;
}

TEST(TickCount, TestSourceOverridesAndRestores) {
  SetTickSourceForTesting(&FixedTick);
  EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
  SetTickSourceForTesting(nullptr);
  EXPECT_NE(TickCount(), 0xFFFFFFF0u);
}

TEST(ModuleDirectory, NamesTheDirectoryOfTheRunningBinary) {
  const std::u16string dir = ModuleDirectory(reinterpret_cast<const void*>(&FixedTick));
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), u'/');
  EXPECT_NE(dir.back(), u'/');
}

}  // namespace
}  // namespace velmora::platform
