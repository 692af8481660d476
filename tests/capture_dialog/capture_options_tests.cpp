// SPDX-License-Identifier: Apache-2.0
// The capture options file: values and their lines, and every kind of problem giving the default
// for what it touches with one line that names the file, the line and why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "capture_dialog/capture_options.h"
#include "param_name.h"
#include "temporary_directory.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Checks how the text of an INI file becomes capture options, the line each value came from, and a
// list of problem messages. Two tables of cases hand text straight to ParseCaptureOptions with a
// made-up file name, so neither table touches the disk. The fixture tests instead put something at
// velmora.ini in a temporary directory and go through LoadCaptureOptions, covering a missing,
// unreadable or overlong file. In the first table a row gives the expected values, their source
// lines and parts of the problem messages, in the order the messages must come.
struct TextCase {
  const char* name;
  std::string text;
  CaptureOptions expected;
  OptionSources sources;
  // The problem lines, each given by a part it must hold ("" for none expected).
  std::vector<std::string> problems;
};

// Short names keep the rows below narrow. Rows fill CaptureOptions by position: resolution,
// auto-capture milliseconds, JPEG quality, start head, method.
constexpr auto kFull = CaptureResolution::kFull;
constexpr auto kStandard = CaptureResolution::kStandard;
constexpr auto kMainHead = StartHead::kMain;
constexpr auto kSecondaryHead = StartHead::kSecondary;
constexpr auto kAdaptive = DetectionMethod::kAdaptive;
constexpr auto kClassic = DetectionMethod::kClassic;

const TextCase kTextCases[] = {
    {"Empty", "", {}, {}, {}},
    {"AllThree",
     "[capture]\nResolution=full\nAutoCapture=1500\nJpegQuality=90\n",
     {kFull, 1500, 90},
     {2, 3, 4},
     {}},
    {"CaseSpacesCommentsCrLfAndBom",
     "\xEF\xBB\xBF; options\r\n\r\n  [ Capture ]  \r\n# hands-free\r\n resolution = FULL \r\n"
     "autocapture\t=\t250\r\n",
     {kFull, 250, 60},
     {5, 6, 0},
     {}},
    {"LaterEntryWins",
     "[capture]\nJpegQuality=70\nJpegQuality=80\n",
     {kStandard, 0, 80},
     {0, 0, 3},
     {}},
    {"ZeroAutoCaptureIsOff", "[capture]\nAutoCapture=0\n", {kStandard, 0, 60}, {0, 2, 0}, {}},
    {"BoundsAccepted",
     "[capture]\nJpegQuality=1\nAutoCapture=3600000\n",
     {kStandard, 3600000, 1},
     {0, 3, 2},
     {}},
    // A bad value gives the default even over an earlier good one.
    {"BadValueResetsToDefault",
     "[capture]\nJpegQuality=90\nJpegQuality=101\n",
     {},
     {},
     {"velmora.ini:3: JpegQuality \"101\""}},
    {"QualityZero", "[capture]\nJpegQuality=0\n", {}, {}, {"velmora.ini:2: JpegQuality \"0\""}},
    {"QualityNotANumber",
     "[capture]\nJpegQuality=high\n",
     {},
     {},
     {"velmora.ini:2: JpegQuality \"high\" is not a whole number from 1 to 100; using 60"}},
    {"ResolutionUnknownWord",
     "[capture]\nResolution=max\nAutoCapture=100\n",
     {kStandard, 100, 60},
     {0, 3, 0},
     {"velmora.ini:2: Resolution \"max\" is neither standard nor full; using standard"}},
    {"AutoCaptureNegative",
     "[capture]\nAutoCapture=-5\n",
     {},
     {},
     {"velmora.ini:2: AutoCapture \"-5\""}},
    {"AutoCaptureFractionOrUnit",
     "[capture]\nAutoCapture=1.5\nAutoCapture=1500ms\n",
     {},
     {},
     {"velmora.ini:2: AutoCapture \"1.5\"", "velmora.ini:3: AutoCapture \"1500ms\""}},
    {"AutoCaptureTooLong",
     "[capture]\nAutoCapture=99999999999999999999\n",
     {},
     {},
     {"velmora.ini:2: AutoCapture"}},
    {"EmptyValue", "[capture]\nResolution=\n", {}, {}, {"velmora.ini:2: Resolution \"\""}},
    {"UnknownKey",
     "[capture]\nResolutoin=full\nJpegQuality=75\n",
     {kStandard, 0, 75},
     {0, 0, 3},
     {"velmora.ini:2: unknown key \"Resolutoin\" in [capture]; ignored"}},
    {"KeyBeforeAnySection",
     "Resolution=full\n[capture]\n",
     {},
     {},
     {"velmora.ini:1: key \"Resolution\" outside the [capture] section"}},
    {"KeysOfAnotherSection",
     "[capture]\nJpegQuality=50\n[display]\nResolution=full\n",
     {kStandard, 0, 50},
     {0, 0, 2},
     {"velmora.ini:3: unknown section [display]", "velmora.ini:4: key \"Resolution\" outside"}},
    {"UnclosedSection",
     "[capture\nResolution=full\n",
     {},
     {},
     {"velmora.ini:1: section header without a closing ']'", "velmora.ini:2: key"}},
    {"LineWithoutEquals",
     "[capture]\nResolution full\n",
     {},
     {},
     {"velmora.ini:2: not a section, a key=value entry or a comment: \"Resolution full\""}},
    // The same file saved as UTF-16 is no UTF-8 INI: every line holds zero bytes.
    {"Utf16File",
     std::string("[\0c\0]\0\n\0", 8),
     {},
     {},
     {"velmora.ini:1: holds a zero byte", "velmora.ini:2: holds a zero byte"}},
    {"LastLineWithoutNewline", "[capture]\nJpegQuality=42", {kStandard, 0, 42}, {0, 0, 2}, {}},
    {"StartHeadAndMethod",
     "[capture]\nStartHead=main\n[detection]\nMethod=adaptive\n",
     {kStandard, 0, 60, kMainHead, kAdaptive},
     {0, 0, 0, 2, 4},
     {}},
    {"WordsAndSectionsIgnoreCase",
     "[ Detection ]\nmethod = ADAPTIVE\n[CAPTURE]\nstarthead\t=\tMain\nStartHead=Secondary\n",
     {kStandard, 0, 60, kSecondaryHead, kAdaptive},
     {0, 0, 0, 5, 2},
     {}},
    // A bad word gives the default even over an earlier good one.
    {"StartHeadUnknownWord",
     "[capture]\nStartHead=main\nStartHead=left\n",
     {},
     {},
     {"velmora.ini:3: StartHead \"left\" is neither secondary nor main; using secondary"}},
    {"MethodUnknownWord",
     "[detection]\nMethod=adaptive\nMethod=auto\n",
     {kStandard, 0, 60, kSecondaryHead, kClassic},
     {},
     {"velmora.ini:3: Method \"auto\" is neither classic nor adaptive; using classic"}},
    // Fault caught: a key honoured in the other section, where a reader of the file would not look.
    {"KeysInTheWrongSection",
     "[capture]\nMethod=adaptive\n[detection]\nStartHead=main\nResolution=full\n",
     {},
     {},
     {"velmora.ini:2: key \"Method\" belongs in the [detection] section, not in [capture]",
      "velmora.ini:4: key \"StartHead\" belongs in the [capture] section",
      "velmora.ini:5: key \"Resolution\" belongs in the [capture] section"}},
    {"MethodBeforeAnySection",
     "Method=adaptive\n[detection]\n",
     {},
     {},
     {"velmora.ini:1: key \"Method\" outside the [detection] section; ignored"}},
    {"UnknownKeyInDetection",
     "[detection]\nThreshold=90\nMethod=adaptive\n",
     {kStandard, 0, 60, kSecondaryHead, kAdaptive},
     {0, 0, 0, 0, 3},
     {"velmora.ini:2: unknown key \"Threshold\" in [detection]; ignored"}},
};

class OptionsTextCases : public ::testing::TestWithParam<TextCase> {};

// Compares member by member, so a failure shows which value or source line is wrong. The sources
// matter on their own: an entry that spells out the default, such as AutoCapture=0, differs from a
// missing one only in its line number.
TEST_P(OptionsTextCases, ValuesSourcesAndProblems) {
  const TextCase& c = GetParam();
  const LoadedOptions loaded = ParseCaptureOptions(c.text, "velmora.ini");
  EXPECT_EQ(loaded.options.resolution, c.expected.resolution);
  EXPECT_EQ(loaded.options.autoCaptureMs, c.expected.autoCaptureMs);
  EXPECT_EQ(loaded.options.jpegQuality, c.expected.jpegQuality);
  EXPECT_EQ(loaded.sources.resolutionLine, c.sources.resolutionLine);
  EXPECT_EQ(loaded.sources.autoCaptureLine, c.sources.autoCaptureLine);
  EXPECT_EQ(loaded.sources.jpegQualityLine, c.sources.jpegQualityLine);
  EXPECT_EQ(loaded.options.startHead, c.expected.startHead);
  EXPECT_EQ(loaded.options.method, c.expected.method);
  EXPECT_EQ(loaded.sources.startHeadLine, c.sources.startHeadLine);
  EXPECT_EQ(loaded.sources.methodLine, c.sources.methodLine);
  // Must stop the test here, because the loop indexes loaded.problems by the expected count and
  // would run past the end of a shorter list. Equal counts also catch an extra message that no row
  // expects; the messages received are printed on failure.
  ASSERT_EQ(loaded.problems.size(), c.problems.size()) << ::testing::PrintToString(loaded.problems);
  for (size_t i = 0; i < c.problems.size(); ++i) {
    EXPECT_THAT(loaded.problems[i], HasSubstr(c.problems[i]));
    // A message has to stay on one line even though it may quote text from the file.
    EXPECT_EQ(loaded.problems[i].find('\n'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, OptionsTextCases, ::testing::ValuesIn(kTextCases),
                         velmora::testing::ParamName());

// Comments after a value, and the [diagnostics] section. ';' or '#' begins a comment only at the
// start or after white space: a path such as C:\a;b keeps its value whole.
struct CommentCase {
  const char* name;
  std::string text;
  uint32_t autoCaptureMs;
  // Rows that don't set the quality expect 60, the default, and those that don't set the
  // auto-capture time expect 0.
  int32_t jpegQuality;
  // The Log value exactly as written in the file, before any folder is put in front of it; empty
  // when there is no such entry.
  std::string log;
  std::vector<std::string> problems;
};

// The white space before the mark decides. In "85\t# for .jpg" the tab makes the rest a comment
// and leaves 85, while "85;90" has none, stays whole and is refused as a number, giving 60. After
// a comment is cut off, the spaces before it go too: the log path followed by three spaces and "#
// where" ends at ".log".
const CommentCase kCommentCases[] = {
    {"AfterValues",
     "[capture]  ; the capture\nAutoCapture=1500   ; ms\nJpegQuality=85\t# for .jpg\n",
     1500,
     85,
     "",
     {}},
    {"InsideAValueStays",
     "[capture]\nJpegQuality=85;90\n",
     0,
     60,
     "",
     {"velmora.ini:2: JpegQuality \"85;90\""}},
    {"LogPathWithSemicolonAndHash", "[diagnostics]\nLog=C:\\a;b#c\n", 0, 60, "C:\\a;b#c", {}},
    {"LogWithComment",
     "[Diagnostics]\nlog = /var/tmp/velmora.log   # where\n[capture]\nJpegQuality=70\n",
     0,
     70,
     "/var/tmp/velmora.log",
     {}},
    {"UnknownDiagnosticsKey",
     "[diagnostics]\nLevel=2\n",
     0,
     60,
     "",
     {"velmora.ini:2: unknown key \"Level\" in [diagnostics]; ignored"}},
    {"CaptureKeyInDiagnostics",
     "[diagnostics]\nJpegQuality=70\n",
     0,
     60,
     "",
     {"velmora.ini:2: key \"JpegQuality\" belongs in the [capture] section, not in [diagnostics]"}},
};

class OptionsCommentCases : public ::testing::TestWithParam<CommentCase> {};

// The log path is read from LoadedOptions itself, not from its options member, which holds the
// capture values.
TEST_P(OptionsCommentCases, ValuesAndProblems) {
  const CommentCase& c = GetParam();
  const LoadedOptions loaded = ParseCaptureOptions(c.text, "velmora.ini");
  EXPECT_EQ(loaded.options.autoCaptureMs, c.autoCaptureMs);
  EXPECT_EQ(loaded.options.jpegQuality, c.jpegQuality);
  EXPECT_EQ(loaded.diagnosticsLog, c.log);
  ASSERT_EQ(loaded.problems.size(), c.problems.size()) << ::testing::PrintToString(loaded.problems);
  for (size_t i = 0; i < c.problems.size(); ++i) {
    EXPECT_THAT(loaded.problems[i], HasSubstr(c.problems[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Comments, OptionsCommentCases, ::testing::ValuesIn(kCommentCases),
                         velmora::testing::ParamName());

// A relative Log path is taken from the options file's folder, an absolute one as it stands.
TEST(OptionsText, LogPathIsTakenFromTheFilesFolder) {
  const fs::path folder = fs::temp_directory_path() / "velmora-ini-folder";
  EXPECT_EQ(DiagnosticsLogPath(folder, "run.log"), folder / "run.log");
  // Built from the temporary directory rather than written as a literal, since what counts as an
  // absolute path differs between Windows and POSIX.
  const fs::path absolute = fs::temp_directory_path() / "elsewhere.log";
  EXPECT_EQ(DiagnosticsLogPath(folder, absolute.string()), absolute);
  // An empty entry has to stay empty: joining it to the folder would give the folder itself, which
  // is not a log file.
  EXPECT_TRUE(DiagnosticsLogPath(folder, "").empty());
}

// The bad value is 204 characters long, 200 letters and a four-character escape sequence, so a
// message under 160 characters can't quote it whole. The escape character must not reach the
// message, as a terminal showing it would obey the sequence.
TEST(OptionsText, QuotedValuesAreCutAndControlCharactersHidden) {
  const LoadedOptions loaded =
      ParseCaptureOptions("[capture]\nResolution=" + std::string(200, 'x') + "\x1b[2J\n", "f");
  ASSERT_EQ(loaded.problems.size(), 1u);
  EXPECT_LT(loaded.problems[0].size(), 160u);
  EXPECT_EQ(loaded.problems[0].find('\x1b'), std::string::npos);
}

class OptionsFileFixture : public ::testing::Test {
 protected:
  fs::path File() const { return m_directory.Path() / "velmora.ini"; }
  // Binary mode keeps "\n" as one byte on Windows as well, so sizes and line ends are those the
  // test wrote. The temporary stream closes at the end of the statement, so the text is on disk
  // before the test loads it.
  void Write(const std::string& text) { std::ofstream(File(), std::ios::binary) << text; }
  testing::TemporaryDirectory m_directory;
};

// Having no options file is a normal state: unlike an unreadable one it adds no problem line. The
// path is still filled in, although nothing was read from it.
TEST_F(OptionsFileFixture, MissingFileGivesDefaultsSilently) {
  const LoadedOptions loaded = LoadCaptureOptions(m_directory.Path());
  EXPECT_FALSE(loaded.fileRead);
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.options.jpegQuality, kDefaultJpegQuality);
  EXPECT_EQ(loaded.fileName, File().string());
}

TEST_F(OptionsFileFixture, FileIsReadAndNamedByItsPath) {
  Write("[capture]\nResolution=full\nJpegQuality=7\nColour=grey\n");
  const LoadedOptions loaded = LoadCaptureOptions(m_directory.Path());
  EXPECT_TRUE(loaded.fileRead);
  EXPECT_EQ(loaded.options.resolution, kFull);
  EXPECT_EQ(loaded.options.jpegQuality, 7);
  ASSERT_EQ(loaded.problems.size(), 1u);
  EXPECT_EQ(loaded.problems[0].rfind(File().string() + ":4: unknown key", 0), 0u)
      << loaded.problems[0];
}

// A directory, a FIFO (which must not block the start-up) and a file without read permission are
// each one problem line and the defaults.
TEST_F(OptionsFileFixture, UnreadableFileGivesDefaultsAndOneLine) {
  // The checks shared by the three kinds of unreadable file; what names the kind in a failure. A
  // failed ASSERT inside leaves only this lambda, so the test goes on to the next kind.
  const auto expectUnreadable = [&](const char* what) {
    const LoadedOptions loaded = LoadCaptureOptions(m_directory.Path());
    EXPECT_EQ(loaded.options.resolution, kStandard) << what;
    EXPECT_EQ(loaded.options.jpegQuality, kDefaultJpegQuality) << what;
    ASSERT_EQ(loaded.problems.size(), 1u) << what;
    // Compared whole, with no line number after the path, because the problem concerns the file
    // and not an entry in it.
    EXPECT_EQ(loaded.problems[0], File().string() +
                                      ": cannot be read (not a regular file, or no permission); "
                                      "using the defaults")
        << what;
  };
  fs::create_directory(File());
  expectUnreadable("directory");
  // Each kind takes the same path, so the previous one has to be removed first.
  fs::remove(File());
#ifndef _WIN32
  // FIFOs and read permissions are POSIX's.
  ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
  // Nothing ever opens the FIFO for writing, so a loader that simply opened it for reading would
  // wait here for good.
  expectUnreadable("fifo");
  // Needed before Write below, which would otherwise open the FIFO for writing and wait for a
  // reader.
  fs::remove(File());
  if (geteuid() != 0) {  // root reads the file whatever its mode says
    // The content is valid and asks for full resolution, so getting standard shows that none of it
    // was used.
    Write("[capture]\nResolution=full\n");
    fs::permissions(File(), fs::perms::none);
    expectUnreadable("no permission");
  }
#endif
}

TEST_F(OptionsFileFixture, LongFileIsCutAtAWholeLine) {
  std::string text = "[capture]\nJpegQuality=33\n";
  // Fills the file up to about the read limit. The padding lines are comments, so they add no
  // problem lines and the single one expected below can only be about the length.
  while (text.size() < kOptionsReadBytes - 10) {
    text += "; padding padding padding\n";
  }
  text += "JpegQuality=44\n";  // crosses the cut: dropped whole, not read as "JpegQuality=4"
  text += "JpegQuality=55\n";
  Write(text);
  const LoadedOptions loaded = LoadCaptureOptions(m_directory.Path());
  // A later entry wins, so reading either 44 or 55 would have replaced the 33 from the start of
  // the file. Values found before the cut are kept rather than reset to defaults.
  EXPECT_EQ(loaded.options.jpegQuality, 33);
  ASSERT_EQ(loaded.problems.size(), 1u);
  EXPECT_THAT(loaded.problems[0], HasSubstr("longer than 65536 bytes"));
}

}  // namespace
}  // namespace velmora
