// SPDX-License-Identifier: Apache-2.0
// The settings file: the three cuts, the number conventions, the 260-byte window, the encoding and
// the process locale.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "capture_dialog/settings_file.h"
#include "environment.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "temporary_directory.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

class SettingsDirectoryFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_directory.Path().empty()); }
  void WriteFile(const std::string& bytes) {
    std::ofstream out(m_directory.Path() / "TarvoCFG.info", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  platform::NativePath Directory() const { return m_directory.Path(); }

  testing::TemporaryDirectory m_directory;
};

struct FileCase {
  const char* name;
  std::string bytes;
  int32_t threshold;
  float shrinkX;
  float shrinkY;
};

const std::u16string kWorked = u"Threshold:90\r\nXOff:0.02\r\nYOff:0.03\r\n";

std::string Padded(std::u16string head, size_t characters, std::u16string tail) {
  head.resize(characters, u' ');
  return Utf16Le(head + tail);
}

const FileCase kFileCases[] = {
    {"WorkedExample", Utf16Le(kWorked), 90, 0.02f, 0.03f},
    {"FirstLineJustTheNumber", Utf16Le(u"90\r\nXOff:0.02\r\nYOff:0.03\r\n"), 90, 0.02f, 0.03f},
    // Without "YOff:" the Y text is the whole text less 4 characters, and nothing is left.
    {"YOffMissing", Utf16Le(u"Threshold:90\r\nXOff:0.02\r\n"), 0, 0.0f, 0.0f},
    {"YOffMissingNumberAtFour", Utf16Le(u"abcd0.5 Threshold:90 XOff:0.02"), 0, 0.0f, 0.5f},
    // Without "XOff:" the X text is what stands before "YOff:" less 4 characters.
    {"XOffMissing", Utf16Le(u"Threshold:90\r\nYOff:0.03\r\n"), 0, 0.0f, 0.03f},
    {"XOffMissingNumberAtFour", Utf16Le(u"  : 0.25 YOff:0.03"), 0, 0.25f, 0.03f},
    {"YOffBeforeXOff", Utf16Le(u"Threshold:90\r\nYOff:0.03\r\nXOff:0.02\r\n"), 0, 0.0f, 0.03f},
    {"EarlierColon", Utf16Le(u"Crop: 60 Threshold:90\r\nXOff:0.02\r\nYOff:0.03"), 60, 0.02f, 0.03f},
    // The same three lines in an 8-bit encoding pair up into characters that hold no marker.
    {"EightBitFile", "Threshold:90\r\nXOff:0.02\r\nYOff:0.03\r\n", 0, 0.0f, 0.0f},
    {"ByteOrderMark", "\xFF\xFE" + Utf16Le(kWorked), 90, 0.02f, 0.03f},
    // "YOff:0.03" starts at character 125 and ends past character 130: only "YOff:" is seen.
    {"EntryCutAt260Bytes", Padded(u"Threshold:90\r\nXOff:0.02\r\n", 125, u"YOff:0.03"), 90, 0.02f,
     0.0f},
    {"EntryBeyond260Bytes", Padded(u"Threshold:90\r\nXOff:0.02\r\n", 140, u"YOff:0.03"), 0, 0.0f,
     0.0f},
    {"LastCharacterAtByte260", Padded(u"Threshold:90\r\nXOff:0.02\r\n", 121, u"YOff:0.07"), 90,
     0.02f, 0.07f},
    // A zero character ends the text.
    {"ZeroCharacterEndsText",
     Utf16Le(std::u16string(u"Threshold:90\r\nXOff:0.02\r\n\0YOff:0.03", 36)), 0, 0.0f, 0.0f},
    {"Zeros", Utf16Le(u"Threshold:0\r\nXOff:0\r\nYOff:0\r\n"), 0, 0.0f, 0.0f},
    {"ValuesOutsideTheKeyboardRange", Utf16Le(u"Threshold:200\r\nXOff:0.5\r\nYOff:-1e-3"), 200,
     0.5f, -0.001f},
    {"EmptyFile", "", 0, 0.0f, 0.0f},
    {"OddByteCount", Utf16Le(u"Threshold:90\r\nXOff:0.02\r\nYOff:0.03") + "7", 90, 0.02f, 0.037f},
};

class SettingsFileCases : public SettingsDirectoryFixture,
                          public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsFileCases, ParsesAsTheCutsFall) {
  const FileCase& c = GetParam();
  WriteFile(c.bytes);
  TuningValues values{-1, -1.0f, -1.0f};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(LoadSettings(Directory(), values));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(values.cropThreshold, c.threshold);
  EXPECT_EQ(values.shrinkX, c.shrinkX);
  EXPECT_EQ(values.shrinkY, c.shrinkY);
  // A value read as 0 is used, and told in one line; a file read whole says nothing.
  const bool zero = c.threshold == 0 || c.shrinkX == 0.0f || c.shrinkY == 0.0f;
  if (zero) {
    EXPECT_EQ(errors.rfind("velmora: ", 0), 0u) << errors;
    EXPECT_NE(errors.find("TarvoCFG.info: read as threshold " + std::to_string(c.threshold)),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  } else {
    EXPECT_EQ(errors, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsFileCases, ::testing::ValuesIn(kFileCases),
                         velmora::testing::ParamName());

TEST_F(SettingsDirectoryFixture, MissingFileOrDirectoryLeavesValuesUntouched) {
  TuningValues values{-1, -1.0f, -1.0f};
  EXPECT_FALSE(LoadSettings(Directory(), values));
  fs::create_directory(m_directory.Path() / "TarvoCFG.info");
  EXPECT_FALSE(LoadSettings(Directory(), values));
#ifndef _WIN32
  // A FIFO under the name would block the start-up forever if it were opened.
  fs::remove(m_directory.Path() / "TarvoCFG.info");
  ASSERT_EQ(mkfifo((m_directory.Path() / "TarvoCFG.info").c_str(), 0600), 0);
  EXPECT_FALSE(LoadSettings(Directory(), values));
#endif
  EXPECT_FALSE(LoadSettings(u"", values));
  EXPECT_EQ(values.cropThreshold, -1);
  EXPECT_EQ(values.shrinkX, -1.0f);
  EXPECT_EQ(values.shrinkY, -1.0f);
}

TEST_F(SettingsDirectoryFixture, DirectoryOverrideForTests) {
  SetSettingsDirectoryForTesting(Directory());
  EXPECT_EQ(SettingsDirectory(), Directory());
  SetSettingsDirectoryForTesting(std::nullopt);
  EXPECT_NE(SettingsDirectory(), Directory());
}

#ifdef _WIN32
// Catches a settings directory narrowed to the ANSI code page on the way to the file: a folder
// whose name has characters that code page cannot hold named no file, and the defaults were used.
TEST_F(SettingsDirectoryFixture, FolderNameOutsideTheAnsiCodePageIsKept) {
  const fs::path folder = m_directory.Path() / fs::path(u"\u7167\u7247-\u00e9t\u00e9-\u0416");
  ASSERT_TRUE(fs::create_directory(folder));
  std::ofstream(folder / "TarvoCFG.info", std::ios::binary) << Utf16Le(kWorked);
  SetSettingsDirectoryForTesting(folder);
  TuningValues values;
  const bool loaded = LoadSettings(SettingsDirectory(), values);
  SetSettingsDirectoryForTesting(std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(values.cropThreshold, 90);
  EXPECT_EQ(values.shrinkX, 0.02f);
  EXPECT_EQ(values.shrinkY, 0.03f);
}
#else
// Catches a settings directory turned into text on the way to the file: a folder whose name is not
// valid UTF-8 under a UTF-8 locale named no file, and the defaults were used.
TEST_F(SettingsDirectoryFixture, FolderNameThatIsNotValidTextIsKeptAsBytes) {
  const std::optional<std::string> saved = velmora::testing::Environment("LC_ALL");
  velmora::testing::SetEnvironment("LC_ALL", "C.UTF-8");
  const fs::path folder = m_directory.Path() / "\xff\xfe-\xe9t\xe9";
  ASSERT_TRUE(fs::create_directory(folder));
  std::ofstream(folder / "TarvoCFG.info", std::ios::binary) << Utf16Le(kWorked);
  SetSettingsDirectoryForTesting(folder);
  TuningValues values;
  const bool loaded = LoadSettings(SettingsDirectory(), values);
  SetSettingsDirectoryForTesting(std::nullopt);
  if (saved) {
    velmora::testing::SetEnvironment("LC_ALL", saved->c_str());
  } else {
    velmora::testing::UnsetEnvironment("LC_ALL");
  }
  ASSERT_TRUE(loaded);
  EXPECT_EQ(values.cropThreshold, 90);
  EXPECT_EQ(values.shrinkX, 0.02f);
  EXPECT_EQ(values.shrinkY, 0.03f);
}
#endif

// A process locale with a decimal comma for the C runtime's number reading: de_DE.UTF-8 built
// into `scratch` with localedef on Linux, the runtime's German locale on Windows. Empty when the
// system cannot give one; otherwise the locale to restore.
std::optional<std::string> UseDecimalCommaLocale(const fs::path& scratch) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
#ifdef _WIN32
  static_cast<void>(scratch);
  const char* name = "German_Germany.1252";
#else
  const fs::path locales = scratch / "locales";
  fs::create_directory(locales);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    return std::nullopt;
  }
  velmora::testing::SetEnvironment("LOCPATH", locales.c_str());
  const char* name = "de_DE.UTF-8";
#endif
  if (std::setlocale(LC_ALL, name) == nullptr) {
    velmora::testing::UnsetEnvironment("LOCPATH");
    return std::nullopt;
  }
  return previous;
}

// Catches number reading that follows the process locale: under a decimal comma, strtod would read
// "0.02" as 0.
TEST_F(SettingsDirectoryFixture, DecimalCommaLocaleStillReadsPoints) {
  const std::optional<std::string> previous = UseDecimalCommaLocale(m_directory.Path());
  if (!previous) {
    GTEST_SKIP() << "no locale with a decimal comma here";
  }
  EXPECT_EQ(std::strtod("0.02", nullptr), 0.0) << "the locale should use a decimal comma";
  WriteFile(Utf16Le(kWorked));
  TuningValues values;
  const bool loaded = LoadSettings(Directory(), values);
  std::setlocale(LC_ALL, previous->c_str());
  velmora::testing::UnsetEnvironment("LOCPATH");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(values.shrinkX, 0.02f);
  EXPECT_EQ(values.shrinkY, 0.03f);
  EXPECT_EQ(values.cropThreshold, 90);
}

struct FloatCase {
  const char* name;
  std::u16string text;
  double value;
};

const FloatCase kFloatCases[] = {
    {"Plain", u"0.02", 0.02},
    {"LeadingWhiteSpace", u" \t\r\n\v\f1.5", 1.5},
    {"SignsAndExponent", u"-1.5e2x", -150.0},
    {"PlusAndLeadingPoint", u"+.5", 0.5},
    {"TrailingPoint", u"5.", 5.0},
    {"PointAlone", u".", 0.0},
    {"ExponentWithoutDigits", u"1e+", 1.0},
    {"UpperExponent", u"2E-1;", 0.2},
    {"StopsAtComma", u"0,5", 0.0},
    {"NoNumber", u"abc", 0.0},
    {"SignAlone", u"-", 0.0},
    {"Empty", u"", 0.0},
    {"Overflow", u"1e400", std::numeric_limits<double>::infinity()},
    {"NegativeOverflow", u"-1e400", -std::numeric_limits<double>::infinity()},
    {"Underflow", u"1e-400", 0.0},
    {"FullWidthDigitsAreNotDigits", u"\uFF11", 0.0},
};

class ReadWideFloatCases : public ::testing::TestWithParam<FloatCase> {};

TEST_P(ReadWideFloatCases, ReadsAsWtof) {
  EXPECT_EQ(ReadWideFloat(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ReadWideFloatCases, ::testing::ValuesIn(kFloatCases),
                         velmora::testing::ParamName());

struct IntCase {
  const char* name;
  std::u16string text;
  int32_t value;
};

const IntCase kIntCases[] = {
    {"Plain", u"90\r\n", 90},
    {"WhiteSpaceAndSign", u"  -25x", -25},
    {"Plus", u"+7", 7},
    {"StopsAtPoint", u"12.9", 12},
    {"NoNumber", u"Threshold", 0},
    {"Max", u"2147483647", 2147483647},
    {"Min", u"-2147483648", std::numeric_limits<int32_t>::min()},
    {"SaturatesHigh", u"2147483648", 2147483647},
    {"SaturatesLow", u"-99999999999999999999", std::numeric_limits<int32_t>::min()},
};

class ReadWideIntCases : public ::testing::TestWithParam<IntCase> {};

TEST_P(ReadWideIntCases, ReadsAsWtoiSaturating) {
  EXPECT_EQ(ReadWideInt(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ReadWideIntCases, ::testing::ValuesIn(kIntCases),
                         velmora::testing::ParamName());

TEST(RoundToFloat, RoundsToNearestAndOverflowsToInfinity) {
  EXPECT_EQ(RoundToFloat(0.05), 0.05f);
  EXPECT_GT(static_cast<double>(RoundToFloat(0.05)), 0.05);
  EXPECT_EQ(RoundToFloat(1e39), std::numeric_limits<float>::infinity());
  EXPECT_EQ(RoundToFloat(-1e39), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(RoundToFloat(static_cast<double>(std::numeric_limits<float>::max()) * (1 + 1e-9)),
            std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace velmora
