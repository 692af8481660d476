// SPDX-License-Identifier: Apache-2.0
// The image file reader: the size from the header of every format it reads, as OpenCV writes them,
// and refusal before decoding of a file that claims too much or gives no size.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "claimed_size.h"
#include "core/image_file.h"
#include "param_name.h"
#include "temporary_directory.h"
#include "test_images.h"

namespace velmora::imaging {
namespace {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

struct FormatCase {
  const char* name;
  const char* extension;  // OpenCV's encoder for it
  std::vector<int> parameters;
};

class ImageSizeFromHeader : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ImageSizeFromHeader, MatchesWhatIsDecoded) {
  velmora::testing::TemporaryDirectory directory;
  const std::string path = (directory.Path() / (std::string("image") + GetParam().extension));
  cv::Mat image(23, 37, CV_8UC3);
  cv::randu(image, 0, 256);
  ASSERT_TRUE(velmora::testing::OpenCvWrite(path, image, GetParam().parameters));
  const std::optional<ImageSize> size = ReadImageSize(path);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 37);
  EXPECT_EQ(size->height, 23);
  std::string error;
  const cv::Mat read = ReadColourImage(path, kMaxImagePixels, error);
  EXPECT_EQ(read.size(), cv::Size(37, 23)) << error;
  // The limit is the pixel count: exactly enough reads, one fewer refuses.
  EXPECT_FALSE(ReadColourImage(path, 37 * 23, error).empty()) << error;
  EXPECT_TRUE(ReadColourImage(path, 37 * 23 - 1, error).empty());
  EXPECT_NE(error.find("claims 37 x 23 pixels, more than the limit of 850"), std::string::npos)
      << error;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImageSizeFromHeader,
    ::testing::Values(FormatCase{"Jpeg", ".jpg", {}},
                      FormatCase{"ProgressiveJpeg", ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
                      FormatCase{"Png", ".png", {}}, FormatCase{"Bmp", ".bmp", {}},
                      FormatCase{"Tiff", ".tif", {}}, FormatCase{"WebpLossy", ".webp", {}},
                      FormatCase{"WebpLossless", ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}},
                      FormatCase{"Ppm", ".ppm", {}},
                      FormatCase{"PpmAscii", ".ppm", {cv::IMWRITE_PXM_BINARY, 0}},
                      FormatCase{"SunRaster", ".ras", {}}),
    velmora::testing::ParamName());

// A JPEG of a few hundred bytes whose header claims 30000 x 30000 pixels: refused at once, where
// decoding it took 16 s and 5.3 GB.
TEST(ReadColourImage, RefusesADecompressionBombFromItsHeader) {
  velmora::testing::TemporaryDirectory directory;
  const std::string path = (directory.Path() / "bomb.jpg").string();
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(
      velmora::testing::OpenCvEncode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(128)), jpeg));
  ASSERT_TRUE(velmora::testing::ClaimJpegSize(jpeg, 30000, 30000));
  WriteFile(path, jpeg);
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  EXPECT_TRUE(ReadColourImage(path, kMaxImagePixels, error).empty());
  EXPECT_NE(error.find("claims 30000 x 30000 pixels"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

struct UnsizedCase {
  const char* name;
  std::vector<uint8_t> bytes;  // the file, unless `cutFrom` is set
  // With `cutFrom` (an extension), the file is the first `cutAt` bytes of what OpenCV's encoder
  // for it writes for a small picture, encoded by the case itself: encoded where the cases are
  // listed, it would load the codecs in every process of the suite.
  const char* cutFrom = nullptr;
  size_t cutAt = 0;
};

std::vector<uint8_t> Prefix(const char* extension, size_t bytes) {
  std::vector<uint8_t> encoded;
  velmora::testing::OpenCvEncode(extension, cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(7)), encoded);
  encoded.resize(std::min(bytes, encoded.size()));
  return encoded;
}

class UnsizedFile : public ::testing::TestWithParam<UnsizedCase> {};

// A file whose size its header does not give is refused, not handed to a decoder.
TEST_P(UnsizedFile, IsRefused) {
  velmora::testing::TemporaryDirectory directory;
  const std::string path = (directory.Path() / "file").string();
  const UnsizedCase& c = GetParam();
  WriteFile(path, c.cutFrom != nullptr ? Prefix(c.cutFrom, c.cutAt) : c.bytes);
  EXPECT_FALSE(ReadImageSize(path).has_value());
  std::string error;
  EXPECT_TRUE(ReadColourImage(path, kMaxImagePixels, error).empty());
  EXPECT_NE(error.find("is not an image whose size its header gives"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsizedFile,
    ::testing::Values(UnsizedCase{"Empty", {}}, UnsizedCase{"Text", {'h', 'e', 'l', 'l', 'o'}},
                      UnsizedCase{"PngCutInItsHeader", {}, ".png", 20},
                      UnsizedCase{"JpegCutBeforeItsFrameHeader", {}, ".jpg", 30},
                      UnsizedCase{"BmpCutInItsHeader", {}, ".bmp", 20},
                      UnsizedCase{"PortableWithoutHeight", {'P', '6', ' ', '4', '0', ' '}}),
    velmora::testing::ParamName());

TEST(ReadImageSize, MissingFileHasNone) {
  EXPECT_FALSE(ReadImageSize("/nonexistent/image.png").has_value());
}

}  // namespace
}  // namespace velmora::imaging
