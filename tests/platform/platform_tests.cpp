// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "build_tree_path.h"
#include "loaded_library.h"
#include "param_name.h"
#include "platform/module_directory.h"
#include "platform/text_conversion.h"
#include "platform/tick_counter.h"
#include "temporary_directory.h"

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

// Sets the variables a locale lookup reads for one test (nullptr unsets) and puts back what was
// there before.
class ScopedLocaleEnvironment {
 public:
  struct Setting {
    const char* variable;
    const char* value;
  };

  explicit ScopedLocaleEnvironment(std::vector<Setting> settings) {
    for (const Setting& setting : settings) {
      const char* old = ::getenv(setting.variable);
      m_saved.push_back({setting.variable, old ? std::optional<std::string>(old) : std::nullopt});
      Apply(setting.variable, setting.value);
    }
  }
  ScopedLocaleEnvironment(const ScopedLocaleEnvironment&) = delete;
  ScopedLocaleEnvironment& operator=(const ScopedLocaleEnvironment&) = delete;
  ~ScopedLocaleEnvironment() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      Apply(it->variable, it->value ? it->value->c_str() : nullptr);
    }
  }

 private:
  static void Apply(const char* variable, const char* value) {
    if (value != nullptr) {
      ::setenv(variable, value, 1);
    } else {
      ::unsetenv(variable);
    }
  }

  struct Saved {
    const char* variable;
    std::optional<std::string> value;
  };
  std::vector<Saved> m_saved;
};

struct CodeSetCase {
  const char* name;
  const char* codeSet;
  std::string narrow;
  std::u16string wide;
};

class CodeSetConversionTest : public ::testing::TestWithParam<CodeSetCase> {};

// Catches a conversion that ignores the code set, swaps the bytes of UTF-16 units or loses the
// bytes the host passed on the way back to a file name.
TEST_P(CodeSetConversionTest, ConvertsAndRoundTrips) {
  EXPECT_EQ(NarrowToWide(GetParam().narrow, GetParam().codeSet), GetParam().wide);
  EXPECT_EQ(WideToNarrow(GetParam().wide, GetParam().codeSet), GetParam().narrow);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodeSetConversionTest,
    ::testing::Values(
        CodeSetCase{"Gb18030", "GB18030", "/tmp/\xd5\xfb\xd2\xb3.png", u"/tmp/\u6574\u9875.png"},
        // Four GB18030 bytes for a character outside the BMP: a surrogate pair.
        CodeSetCase{"Gb18030Supplementary", "GB18030", "\x94\x39\xe2\x31", u"\U0001F4F7"},
        CodeSetCase{"Latin1", "ISO-8859-1", "caf\xe9.jpg", u"caf\u00e9.jpg"},
        CodeSetCase{"Greek", "ISO-8859-7", "\xc5\xeb\xeb\xdc\xe4\xe1",
                    u"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1"},
        CodeSetCase{"Utf8", "UTF-8", "\xe6\x95\xb4.png", u"\u6574.png"},
        CodeSetCase{"Utf8LowerCase", "utf8", "\xe6\x95\xb4.png", u"\u6574.png"},
        // The C locale's code set and one iconv does not know are both read as UTF-8.
        CodeSetCase{"AsciiMeansUtf8", "ANSI_X3.4-1968", "\xe6\x95\xb4.png", u"\u6574.png"},
        CodeSetCase{"UnknownMeansUtf8", "NO-SUCH-CODESET", "\xe6\x95\xb4.png", u"\u6574.png"},
        CodeSetCase{"Empty", "GB18030", "", u""}),
    velmora::testing::ParamName());

struct InvalidCase {
  const char* name;
  const char* codeSet;
  std::string narrow;
};

class InvalidNarrowTest : public ::testing::TestWithParam<InvalidCase> {};

// Catches a conversion that returns the text up to the bad bytes, or skips them.
TEST_P(InvalidNarrowTest, GivesEmpty) {
  EXPECT_EQ(NarrowToWide(GetParam().narrow, GetParam().codeSet), u"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidNarrowTest,
    ::testing::Values(InvalidCase{"Gb18030BadTrail", "GB18030",
                                  "a\x81\x20"
                                  "b"},
                      InvalidCase{"Gb18030Truncated", "GB18030", "a\x81"},
                      InvalidCase{"Gb18030Lone80", "GB18030", "a\x80"},
                      // ISO-8859-1 maps every byte; ISO-8859-7 leaves 0xD2 unassigned.
                      InvalidCase{"GreekUnassigned", "ISO-8859-7", "a\xd2"},
                      InvalidCase{"Utf8Overlong", "UTF-8", "a\xc0\xaf"}),
    velmora::testing::ParamName());

TEST(TextConversion, Latin1RoundTripsEveryByte) {
  std::string bytes;
  for (int b = 1; b < 256; ++b) {
    bytes.push_back(static_cast<char>(b));
  }
  const std::u16string wide = NarrowToWide(bytes, "ISO-8859-1");
  ASSERT_EQ(wide.size(), bytes.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    EXPECT_EQ(wide[i], static_cast<char16_t>(i + 1));  // sign-extended bytes would show here
  }
  EXPECT_EQ(WideToNarrow(wide, "ISO-8859-1"), bytes);
}

TEST(TextConversion, UnrepresentableTextFallsBackToUtf8AsAWhole) {
  EXPECT_EQ(WideToNarrow(u"caf\u00e9 \u6574.png", "ISO-8859-1"), "caf\xc3\xa9 \xe6\x95\xb4.png");
  EXPECT_EQ(WideToNarrow(std::u16string(u"a") + char16_t{0xD800}, "GB18030"), "a\xef\xbf\xbd");
}

// Bytes that are not text of the code set still name the file they are: a Latin-1 name under a
// UTF-8 locale, bytes no code set of the kind has, and valid text with such bytes after it. Catches
// a conversion that drops the name (the picture is then lost) or replaces the bytes.
struct ForeignBytesCase {
  const char* name;
  std::string bytes;
};

class ForeignBytesTest : public ::testing::TestWithParam<ForeignBytesCase> {};

TEST_P(ForeignBytesTest, ComeBackAsTheSameBytes) {
  ScopedLocaleEnvironment environment(
      std::vector<ScopedLocaleEnvironment::Setting>{{"LC_ALL", "C.UTF-8"}});
  const std::string& bytes = GetParam().bytes;
  const std::u16string wide = SystemCodePageToWide(bytes);
  EXPECT_FALSE(wide.empty());
  EXPECT_EQ(WideToSystemCodePage(wide), bytes);
  // Joined to a directory of real text, as a relative name is joined to the current directory.
  EXPECT_EQ(WideToSystemCodePage(u"/tmp/\u7167/" + wide), "/tmp/\xe7\x85\xa7/" + bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignBytesTest,
                         ::testing::Values(ForeignBytesCase{"Latin1", "caf\xe9.jpg"},
                                           ForeignBytesCase{"FfFe", "\xff\xfe.png"},
                                           ForeignBytesCase{"TextThenForeign",
                                                            "\xe7\x85\xa7-\xe9.bmp"}),
                         velmora::testing::ParamName());

struct EnvironmentCase {
  const char* name;
  std::vector<ScopedLocaleEnvironment::Setting> environment;
  const char* processLocale;  // set by the test, chosen to differ from what the environment names
};

class EnvironmentCodeSetTest : public ::testing::TestWithParam<EnvironmentCase> {};

// The ASCII and unloadable cases all come out as UTF-8. Catches a lookup through setlocale, which
// would replace the host's process locale.
TEST_P(EnvironmentCodeSetTest, IsUtf8AndLeavesTheProcessLocale) {
  const std::string hostLocale = ::setlocale(LC_ALL, nullptr);
  ASSERT_NE(::setlocale(LC_ALL, GetParam().processLocale), nullptr);
  const std::string before = ::setlocale(LC_ALL, nullptr);
  {
    ScopedLocaleEnvironment environment(GetParam().environment);
    EXPECT_EQ(EnvironmentCodeSet(), "UTF-8");
    EXPECT_EQ(SystemCodePageToWide("\xe6\x95\xb4.png"), u"\u6574.png");
    EXPECT_EQ(WideToSystemCodePage(u"\u6574.png"), "\xe6\x95\xb4.png");
    EXPECT_EQ(::setlocale(LC_ALL, nullptr), before);
  }
  ::setlocale(LC_ALL, hostLocale.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentCodeSetTest,
    ::testing::Values(
        EnvironmentCase{"LcAllC", {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, "C.UTF-8"},
        EnvironmentCase{"Posix", {{"LC_ALL", "POSIX"}}, "C.UTF-8"},
        EnvironmentCase{"CUtf8", {{"LC_ALL", "C.UTF-8"}}, "C"},
        EnvironmentCase{
            "CtypeOverLang", {{"LC_ALL", nullptr}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, "C"},
        EnvironmentCase{"NothingSet",
                        {{"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", nullptr}},
                        "C.UTF-8"},
        EnvironmentCase{"NotInstalled", {{"LC_ALL", "xx_XX.ISO-8859-15"}}, "C"}),
    velmora::testing::ParamName());

// The one path where the environment names a code set other than UTF-8. Such locales are rarely
// installed, so the test builds one with localedef into a directory of its own and skips where the
// locale sources are missing.
TEST(EnvironmentCodeSet, FollowsANonUtf8Locale) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-locale-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path directory(pattern);
  const std::string command = "localedef -i en_US -f ISO-8859-1 '" +
                              (directory / "en_US.ISO-8859-1").string() + "' >/dev/null 2>&1";
  static_cast<void>(std::system(command.c_str()));  // may warn and still build the locale
  bool built = false;
  {
    ScopedLocaleEnvironment environment(
        {{"LOCPATH", directory.c_str()}, {"LC_ALL", "en_US.ISO-8859-1"}});
    if (locale_t probe = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
      ::freelocale(probe);
      built = true;
      EXPECT_EQ(EnvironmentCodeSet(), "ISO-8859-1");
      EXPECT_EQ(SystemCodePageToWide("caf\xe9.jpg"), u"caf\u00e9.jpg");
      EXPECT_EQ(WideToSystemCodePage(u"caf\u00e9.jpg"), "caf\xe9.jpg");
    }
  }
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  if (!built) {
    GTEST_SKIP() << "localedef could not build en_US.ISO-8859-1 (locale sources not installed)";
  }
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
  // The program's own directory is the kernel's, not one made of argv[0] (relative to the
  // directory it was started in, or a bare name found on PATH).
  EXPECT_EQ(ModuleDirectoryPath(reinterpret_cast<const void*>(&FixedTick)),
            std::filesystem::canonical("/proc/self/exe").parent_path());
}

// Catches a library directory that goes through text on its way to a file name: a folder whose name
// is not valid UTF-8 under a UTF-8 locale came back empty, and the settings file beside the library
// was not found.
TEST(ModuleDirectory, KeepsTheBytesOfAFolderNameThatIsNotValidText) {
  const ScopedLocaleEnvironment utf8(
      std::vector<ScopedLocaleEnvironment::Setting>{{"LC_ALL", "C.UTF-8"}});
  velmora::testing::TemporaryDirectory scratch;
  const std::filesystem::path folder = scratch.Path() / "lib-\xff\xfe-\xe9t\xe9";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::filesystem::path copy = folder / "anchor.so";
  std::filesystem::copy_file(velmora::testing::BuildTreePath(VELMORA_TEST_MODULE_PATH), copy);
  std::ofstream(folder / "TarvoCFG.info", std::ios::binary) << "head and the rest";

  velmora::testing::LoadedLibrary module(copy.c_str());
  ASSERT_TRUE(module.Loaded());
  const void* anchor = module.Symbol("velmora_test_module_anchor");
  ASSERT_NE(anchor, nullptr);
  const NativePath directory = ModuleDirectoryPath(anchor);
  EXPECT_EQ(directory, std::filesystem::canonical(folder));
  // As text the name is not valid; its wide form still carries the bytes.
  EXPECT_EQ(WideToSystemCodePage(ModuleDirectory(anchor)),
            std::filesystem::canonical(folder).string());
  const std::optional<std::vector<uint8_t>> head =
      ReadFileHead(JoinFileName(directory, u"TarvoCFG.info"), 4);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(std::string(head->begin(), head->end()), "head");
}

}  // namespace
}  // namespace velmora::platform
