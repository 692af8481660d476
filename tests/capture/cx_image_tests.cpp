// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#ifndef _WIN32
#include "test_images.h"
#endif

#include "capture/capture_settings.h"
#include "capture/cx_image.h"
#include "capture_test_support.h"
#include "param_name.h"
#include "platform/image_encoder.h"

namespace velmora {
namespace {

using testing::ReadBytes;
using testing::TemporaryDirectory;
using testing::TestFrame;

// Checks how pictures are encoded and written: which format a path selects, what bytes land on
// disk, how failures are reported and which way up rows are read. Two parameterised suites run
// from case tables, one on the path-to-code mapping alone and one on real files written by
// SavePhoto. The JPEG test parses the saved file and compares its tables with values computed here
// from the standard ones. The remaining tests drive CxImage directly, where a picture has to be
// filled by CreateFromArray before it can be saved or encoded.
struct FormatCase {
  const char* name;
  std::u16string path;
  uint32_t code;
};

class FormatCodeForPathTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCodeForPathTest, ChoosesByLastThreeCharacters) {
  EXPECT_EQ(FormatCodeForPath(GetParam().path), GetParam().code);
}

// Each suffix is accepted in three spellings: all lower, all upper and title case. Any other mix
// gives BMP, and so does a four-letter extension, because only the last three characters count:
// "a.jpeg" ends in "peg" and "a.tiff" in "iff". The dot plays no part, so "ajpg" is JPEG. Paths
// shorter than three characters must also give BMP.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatCodeForPathTest,
    ::testing::Values(FormatCase{"JpgLower", u"/d/a.jpg", CxImage::kFormatJpeg},
                      FormatCase{"JpgUpper", u"/d/a.JPG", CxImage::kFormatJpeg},
                      FormatCase{"JpgTitle", u"/d/a.Jpg", CxImage::kFormatJpeg},
                      FormatCase{"JpgMixed", u"/d/a.jPg", CxImage::kFormatBmp},
                      FormatCase{"JpgWithoutDot", u"/d/ajpg", CxImage::kFormatJpeg},
                      FormatCase{"Jpeg", u"/d/a.jpeg", CxImage::kFormatBmp},
                      FormatCase{"BmpTitle", u"/d/a.Bmp", CxImage::kFormatBmp},
                      FormatCase{"PngLower", u"/d/a.png", CxImage::kFormatPng},
                      FormatCase{"PngUpper", u"/d/a.PNG", CxImage::kFormatPng},
                      FormatCase{"PngTitle", u"/d/a.Png", CxImage::kFormatPng},
                      FormatCase{"PngMixed", u"/d/a.pNG", CxImage::kFormatBmp},
                      FormatCase{"TifLower", u"/d/a.tif", CxImage::kFormatTiff},
                      FormatCase{"TifUpper", u"/d/a.TIF", CxImage::kFormatTiff},
                      FormatCase{"TifTitle", u"/d/a.Tif", CxImage::kFormatTiff},
                      FormatCase{"TifMixed", u"/d/a.tIF", CxImage::kFormatBmp},
                      FormatCase{"Tiff", u"/d/a.tiff", CxImage::kFormatBmp},
                      FormatCase{"NoExtension", u"/d/photo", CxImage::kFormatBmp},
                      FormatCase{"TwoCharacters", u"pg", CxImage::kFormatBmp},
                      FormatCase{"OneCharacter", u"g", CxImage::kFormatBmp},
                      FormatCase{"Empty", u"", CxImage::kFormatBmp}),
    velmora::testing::ParamName());

// The file SavePhoto writes has the signature of the format the path names, under exactly that
// name (a .jpeg path is a BMP file still called .jpeg). Where the system stores a name other than
// the one given (Windows drops a trailing dot or space), the format follows the stored name.
struct SignatureCase {
  const char* name;
  std::string fileName;
  std::vector<uint8_t> signature;
  std::string storedName = {};  // empty: fileName
};

class SavedSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SavedSignatureTest, FileStartsWithTheFormatSignature) {
  TemporaryDirectory directory;
  TestFrame frame = TestFrame::Random(64, 48, 7);
  CaptureSettings settings;
  const std::string stored =
      GetParam().storedName.empty() ? GetParam().fileName : GetParam().storedName;
  // The 0 does not prove that a picture was written, since SavePhoto also returns 0 for paths it
  // cannot write. The checks on the directory and the bytes are what show success.
  EXPECT_EQ(settings.SavePhoto(directory.Wide(GetParam().fileName), frame.Info()), 0);
  // Comparing the whole set of entries catches a wrong name as well as a leftover temporary file.
  EXPECT_EQ(directory.Entries(), std::set<std::string>{stored});
  const std::vector<uint8_t> bytes = ReadBytes(directory.Path() / stored);
  // This has to stop the test: std::equal below reads as many bytes from the file as the signature
  // has, and would run past the end of a shorter one. A file that cannot be opened reads as empty
  // and stops here too.
  ASSERT_GE(bytes.size(), GetParam().signature.size());
  EXPECT_TRUE(std::equal(GetParam().signature.begin(), GetParam().signature.end(), bytes.begin()));
}

// These vectors must stay above kSignatureCases, which copies them: objects at namespace scope in
// one source file are initialised in the order they are defined.
const std::vector<uint8_t> kBmp{'B', 'M'};
const std::vector<uint8_t> kJpeg{0xFF, 0xD8, 0xFF};
const std::vector<uint8_t> kPng{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const std::vector<uint8_t> kTiffLittleEndian{'I', 'I', 42, 0};

const SignatureCase kSignatureCases[] = {
    {"Jpg", "a.jpg", kJpeg},
    {"JpgUpper", "a.JPG", kJpeg},
    {"Bmp", "a.bmp", kBmp},
    {"Png", "a.Png", kPng},
    {"TifTitle", "a.Tif", kTiffLittleEndian},
    {"TifMixedIsBmp", "a.tIF", kBmp},
    {"JpegIsBmp", "a.jpeg", kBmp},
    {"NoExtensionIsBmp", "photo", kBmp},
#ifdef _WIN32
    // Fault: BMP bytes under the name dot.jpg.
    {"TrailingDot", "dot.jpg.", kJpeg, "dot.jpg"},
    {"TrailingSpaceAndDots", "s.png . .", kPng, "s.png"},
#else
    // Linux keeps the dot: the name ends in "pg.".
    {"TrailingDot", "dot.jpg.", kBmp},
    {"TrailingSpaceAndDots", "s.png . .", kBmp},
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, SavedSignatureTest, ::testing::ValuesIn(kSignatureCases),
                         velmora::testing::ParamName());

// The IJG standard quantisation tables (natural order) and their scaling for a quality.
constexpr std::array<int, 64> kLuminance{
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance{
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// The position in natural order of each zig-zag entry, the order tables are stored in.
constexpr std::array<int, 64> kZigZag{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Scales a table given in natural order and returns it in zig-zag order, so that it can be
// compared entry by entry with what a JPEG file stores. The quality must not be 0, which would
// divide by zero.
std::array<int, 64> ScaledZigZag(const std::array<int, 64>& table, int quality) {
  // Both formulas give 100 at quality 50, which leaves the table unchanged. Quality 60 gives 200 -
  // 120 = 80.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<int, 64> scaled{};
  for (size_t i = 0; i < 64; ++i) {
    // Adding 50 rounds to the nearest integer: at scale 80 the entry 16 becomes 1330 / 100 = 13.
    // The clamp keeps entries usable as divisors and within 8 bits; at quality 100 the scale is 0
    // and every entry becomes 1.
    scaled[i] = std::clamp((table[static_cast<size_t>(kZigZag[i])] * scale + 50) / 100, 1, 255);
  }
  return scaled;
}

// Every 8-bit quantisation table of a JPEG file, by table number.
std::map<int, std::array<int, 64>> QuantisationTables(const std::vector<uint8_t>& jpeg) {
  std::map<int, std::array<int, 64>> tables;
  // Skips the two-byte start-of-image marker, which has no length field.
  size_t at = 2;
  // Stops at the start-of-scan marker, because the compressed data after it is not a chain of
  // segments with lengths. An empty input fails the first test and gives no tables.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    // The length is big-endian and counts its own two bytes but not the marker, so a segment ends
    // at `at + 2 + length`.
    const size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDB) {
      // One segment may hold several tables, each a header byte and 64 entries. With length 132
      // the loop visits at + 4 and at + 69, then stops because the segment ends at at + 134.
      for (size_t p = at + 4; p + 65 <= at + 2 + length; p += 65) {
        // The low half of the header byte is the table number and the high half the precision, 0
        // for 8-bit entries. A number seen again overwrites the earlier table.
        std::array<int, 64>& table = tables[jpeg[p] & 0x0F];
        EXPECT_EQ(jpeg[p] >> 4, 0) << "16-bit table";
        for (size_t i = 0; i < 64; ++i) {
          table[i] = jpeg[p + 1 + i];
        }
      }
    }
    at += 2 + length;
  }
  return tables;
}

TEST(SavePhotoJpeg, QuantisationTablesAreThoseOfQuality60) {
  TemporaryDirectory directory;
  TestFrame frame = TestFrame::Random(64, 48, 11);
  CaptureSettings settings;
  settings.SavePhoto(directory.Wide("q.jpg"), frame.Info());
  const auto tables = QuantisationTables(ReadBytes(directory.Path() / "q.jpg"));
  // Stops the test before `at` could throw on a table that is absent.
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables.at(0), ScaledZigZag(kLuminance, 60));
  EXPECT_EQ(tables.at(1), ScaledZigZag(kChrominance, 60));
}

// A save that fails says why in one line: a refused path as refused, a missing folder with the
// system's own reason.
TEST(CxImage, FailedSaveTellsWhy) {
  TemporaryDirectory directory;
  const uint8_t pixels[4 * 3] = {};
  CxImage picture(0);
  ASSERT_TRUE(picture.CreateFromArray(pixels, 2, 2, 24, 6, false));
  // A directory occupying the output name is what gets the path refused in the first case.
  std::filesystem::create_directory(directory.Path() / "taken.bmp");
  struct Case {
    std::string name;
    std::string says;
  };
  for (const Case& c : {Case{"taken.bmp", "no picture saved: refused the output path"},
                        Case{"missing/page.bmp", "no picture saved: cannot create"}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(picture.Save(directory.Wide(c.name), CxImage::kFormatBmp));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(errors.rfind("velmora: " + c.says, 0), 0u) << errors;
    // The first newline must be the last character, which means exactly one line. An empty text
    // would pass here, as both sides become npos; the prefix check above rules that out.
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  }
#ifndef _WIN32
  ::testing::internal::CaptureStderr();
  picture.Save(directory.Wide("missing/page.bmp"), CxImage::kFormatBmp);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(": No such file or directory"),
            std::string::npos);
#endif
}

TEST(CxImage, RefusesArraysItCannotHold) {
  const std::array<uint8_t, 16> pixels{};
  CxImage picture;
  EXPECT_FALSE(picture.CreateFromArray(nullptr, 2, 2, 24, 8, true));
  EXPECT_FALSE(picture.CreateFromArray(pixels.data(), 0, 2, 24, 8, true));
  EXPECT_FALSE(picture.CreateFromArray(pixels.data(), 2, 2, 16, 8, true));
  EXPECT_FALSE(picture.CreateFromArray(pixels.data(), 2, 2, 24, 5, true));  // rows too short
  EXPECT_FALSE(picture.IsValid());
  EXPECT_FALSE(picture.Save(u"/tmp/velmora-never-written.bmp", CxImage::kFormatBmp));
  // Two rows of 8 bytes use exactly the 16 available. The picture is valid from here on, so the
  // next save can fail only because of its format code.
  ASSERT_TRUE(picture.CreateFromArray(pixels.data(), 2, 2, 24, 8, true));
  EXPECT_FALSE(picture.Save(u"/tmp/velmora-never-written.gif", 2));  // unknown code
  EXPECT_FALSE(std::filesystem::exists("/tmp/velmora-never-written.gif"));
  EXPECT_FALSE(picture.SetJpegQuality(0));
  EXPECT_FALSE(picture.SetJpegQuality(101));
}

// A picture that cannot be written is told in one line that names the path; a saved one costs
// none.
TEST(CxImage, AFailedSaveSaysSoInOneLine) {
  TemporaryDirectory directory;
  const std::array<uint8_t, 16> pixels{};
  CxImage picture;
  ASSERT_TRUE(picture.CreateFromArray(pixels.data(), 2, 2, 24, 8, true));
  ::testing::internal::CaptureStderr();
  // Both saves run under one capture, so the single newline counted below also shows that the
  // successful save printed nothing.
  EXPECT_FALSE(picture.Save(directory.Wide("missing/a.bmp"), CxImage::kFormatBmp));
  EXPECT_TRUE(picture.Save(directory.Wide("a.bmp"), CxImage::kFormatBmp));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines.rfind("velmora: no picture saved: ", 0), 0u) << lines;
  EXPECT_NE(lines.find("a.bmp': "), std::string::npos) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

// Without flip the array is bottom-up: its first row is the picture's bottom row.
TEST(CxImage, FlipClearReadsTheArrayBottomUp) {
  // Two rows of 8 bytes: two three-byte pixels, then two bytes of padding that must not show up in
  // the picture.
  const std::array<uint8_t, 16> pixels{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  for (const bool flip : {true, false}) {
    CxImage picture;
    ASSERT_TRUE(picture.CreateFromArray(pixels.data(), 2, 2, 24, 8, flip));
    std::vector<uint8_t> encoded;
    // PNG is lossless, so the decoded pixels can be compared exactly.
    ASSERT_TRUE(picture.Encode(CxImage::kFormatPng, encoded));
#ifdef _WIN32
    platform::DecodedImage decoded;
    ASSERT_TRUE(platform::DecodeImage(encoded.data(), encoded.size(), decoded));
    ASSERT_EQ(decoded.width, 2u);
    ASSERT_EQ(decoded.height, 2u);
    // The Mat only points into `decoded.pixels`, so `decoded` has to outlive it.
    const cv::Mat image(2, 2, CV_8UC3, decoded.pixels.data());
#else
    const cv::Mat image = testing::OpenCvDecode(encoded, cv::IMREAD_UNCHANGED);
    // Reading elements as Vec3b is valid only for three 8-bit channels, so the type is settled
    // before any pixel is read.
    ASSERT_EQ(image.type(), CV_8UC3);
    ASSERT_EQ(image.size(), cv::Size(2, 2));
#endif
    // Without flip the top-left pixel comes from the array's second row, 7, 8, 9, and the
    // bottom-right one below from the end of its first row, 4, 5, 6. Checking opposite corners
    // also catches a left-right mirror.
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), flip ? cv::Vec3b(1, 2, 3) : cv::Vec3b(7, 8, 9));
    EXPECT_EQ(image.at<cv::Vec3b>(1, 1), flip ? cv::Vec3b(10, 11, 12) : cv::Vec3b(4, 5, 6));
  }
}

}  // namespace
}  // namespace velmora
