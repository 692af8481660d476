// SPDX-License-Identifier: Apache-2.0
// The image encoder of the build's own system, against the pixels it was given and against the
// files the Linux build writes (image_encoder_fixture.h). The same source runs on Linux and, under
// Wine, on Windows; only the decoder that reads the files back is the system's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "image_encoder_fixture.h"
#include "image_encoder_frame.h"
#include "param_name.h"
#include "platform/image_encoder.h"

#ifdef _WIN32
#include <objbase.h>
#include <wincodec.h>
#include <windows.h>
#else
#include <opencv2/core.hpp>

#include "test_images.h"
#endif

namespace velmora::platform {
namespace {

using velmora::testing::EncoderFixtureFrame;
using velmora::testing::kFixtureHeight;
using velmora::testing::kFixtureStride;
using velmora::testing::kFixtureWidth;

// Decoded pixels: rows of width × channels bytes, top row first.
struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const Decoded&) const = default;
};

#ifdef _WIN32
// WIC's decoders, converting to the layout of `channels` (as the encoder takes them).
std::optional<Decoded> Decode(const std::vector<uint8_t>& file, uint32_t channels) {
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::optional<Decoded> result;
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  const WICPixelFormatGUID& format = channels == 1   ? GUID_WICPixelFormat8bppGray
                                     : channels == 4 ? GUID_WICPixelFormat32bppBGRA
                                                     : GUID_WICPixelFormat24bppBGR;
  HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr)) {
    hr = factory->CreateStream(&stream);
  }
  if (SUCCEEDED(hr)) {
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(file.data()),
                                      static_cast<DWORD>(file.size()));
  }
  if (SUCCEEDED(hr)) {
    hr =
        factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
  }
  if (SUCCEEDED(hr)) {
    hr = decoder->GetFrame(0, &frame);
  }
  if (SUCCEEDED(hr)) {
    hr = factory->CreateFormatConverter(&converter);
  }
  if (SUCCEEDED(hr)) {
    hr = converter->Initialize(frame, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                               WICBitmapPaletteTypeCustom);
  }
  Decoded decoded;
  if (SUCCEEDED(hr)) {
    hr = converter->GetSize(&decoded.width, &decoded.height);
  }
  if (SUCCEEDED(hr)) {
    const UINT stride = decoded.width * channels;
    decoded.pixels.resize(size_t{stride} * decoded.height);
    hr = converter->CopyPixels(nullptr, stride, static_cast<UINT>(decoded.pixels.size()),
                               decoded.pixels.data());
  }
  if (SUCCEEDED(hr)) {
    result = std::move(decoded);
  }
  for (IUnknown* object :
       std::initializer_list<IUnknown*>{converter, frame, decoder, stream, factory}) {
    if (object != nullptr) {
      object->Release();
    }
  }
  if (SUCCEEDED(init)) {
    ::CoUninitialize();
  }
  return result;
}
#else
// OpenCV's decoders, which must give the layout of `channels` unchanged.
std::optional<Decoded> Decode(const std::vector<uint8_t>& file, uint32_t channels) {
  const cv::Mat image = velmora::testing::OpenCvDecode(file, cv::IMREAD_UNCHANGED);
  if (image.empty() || image.depth() != CV_8U ||
      static_cast<uint32_t>(image.channels()) != channels) {
    return std::nullopt;
  }
  Decoded decoded{static_cast<uint32_t>(image.cols), static_cast<uint32_t>(image.rows), {}};
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* row = image.ptr<uint8_t>(y);
    decoded.pixels.insert(decoded.pixels.end(), row, row + size_t{decoded.width} * channels);
  }
  return decoded;
}
#endif

// The pixels of a view without the bytes past each row's end.
Decoded Packed(const PixelView& view) {
  Decoded packed{view.width, view.height, {}};
  for (uint32_t y = 0; y < view.height; ++y) {
    const uint8_t* row = view.pixels + size_t{y} * view.stride;
    packed.pixels.insert(packed.pixels.end(), row, row + size_t{view.width} * view.channels);
  }
  return packed;
}

// A frame of `channels` bytes a pixel with rows padded by junk that must never be read.
std::vector<uint8_t> JunkPaddedFrame(uint32_t width, uint32_t height, uint32_t channels,
                                     uint32_t stride) {
  std::vector<uint8_t> bytes(size_t{stride} * height, 0xA5);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width * channels; ++x) {
      bytes[size_t{y} * stride + x] = static_cast<uint8_t>((x * 37 + y * 101 + x * y) & 0xFF);
    }
  }
  return bytes;
}

struct LosslessCase {
  const char* name;
  ImageFormat format;
  uint32_t width;
  uint32_t channels;
};

class LosslessTest : public ::testing::TestWithParam<LosslessCase> {};

// Catches a wrong row stride (a sheared picture), swapped colour channels, padding read as pixels
// and a lost alpha channel.
TEST_P(LosslessTest, DecodesToThePixelsGiven) {
  const LosslessCase& c = GetParam();
  const uint32_t height = 5;
  const uint32_t stride = c.width * c.channels + 7;
  const std::vector<uint8_t> frame = JunkPaddedFrame(c.width, height, c.channels, stride);
  const PixelView view{frame.data(), c.width, height, c.channels, stride};
  std::vector<uint8_t> encoded;
  ASSERT_EQ(EncodeImage(view, c.format, 0, encoded), EncodeStatus::kOk);
  const std::optional<Decoded> decoded = Decode(encoded, c.channels);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, Packed(view));
}

INSTANTIATE_TEST_SUITE_P(Cases, LosslessTest,
                         ::testing::Values(LosslessCase{"Bmp24", ImageFormat::kBmp, 799, 3},
                                           LosslessCase{"Png24", ImageFormat::kPng, 799, 3},
                                           LosslessCase{"Tiff24", ImageFormat::kTiff, 799, 3},
                                           LosslessCase{"Png8", ImageFormat::kPng, 31, 1},
                                           LosslessCase{"Png32", ImageFormat::kPng, 31, 4},
                                           LosslessCase{"Tiff8", ImageFormat::kTiff, 31, 1},
                                           LosslessCase{"Tiff32", ImageFormat::kTiff, 31, 4}),
                         velmora::testing::ParamName());

// Every 8-bit quantisation table of a JPEG file by table number, and each frame component's
// sampling factors (horizontal × 16 + vertical) in component order.
struct JpegHeader {
  std::map<int, std::vector<int>> tables;
  std::vector<int> sampling;
};

JpegHeader ReadJpegHeader(const std::vector<uint8_t>& jpeg) {
  JpegHeader header;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDB) {
      for (size_t p = at + 4; p + 65 <= at + 2 + length && p + 65 <= jpeg.size(); p += 65) {
        header.tables[jpeg[p] & 0x0F].assign(jpeg.begin() + static_cast<long>(p) + 1,
                                             jpeg.begin() + static_cast<long>(p) + 65);
      }
    } else if (jpeg[at + 1] == 0xC0 && at + 10 <= jpeg.size()) {
      const size_t components = jpeg[at + 9];
      for (size_t k = 0; k < components && at + 12 + 3 * k < jpeg.size(); ++k) {
        header.sampling.push_back(jpeg[at + 11 + 3 * k]);
      }
    }
    at += 2 + length;
  }
  return header;
}

// The value of a SHORT or LONG tag of a TIFF file's first directory; -1 when it is not there.
int64_t TiffTag(const std::vector<uint8_t>& file, uint16_t wanted) {
  if (file.size() < 8 || (file[0] != file[1]) || (file[0] != 'I' && file[0] != 'M')) {
    return -1;
  }
  const bool little = file[0] == 'I';
  const auto read = [&](size_t at, int bytes) -> int64_t {
    if (at + static_cast<size_t>(bytes) > file.size()) {
      return -1;
    }
    int64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const int64_t byte = file[at + static_cast<size_t>(little ? bytes - 1 - i : i)];
      value = (value << 8) | byte;
    }
    return value;
  };
  const int64_t directory = read(4, 4);
  const int64_t count = directory < 0 ? -1 : read(static_cast<size_t>(directory), 2);
  for (int64_t i = 0; i < count; ++i) {
    const size_t entry = static_cast<size_t>(directory) + 2 + static_cast<size_t>(i) * 12;
    if (read(entry, 2) == wanted) {
      const int64_t type = read(entry + 2, 2);
      return type == 3 ? read(entry + 8, 2) : type == 4 ? read(entry + 8, 4) : -1;
    }
  }
  return -1;
}

struct FixtureCase {
  const char* name;
  ImageFormat format;
  std::vector<uint8_t> linuxFile;
};

class LinuxFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

// The saved picture is the one the Linux build saves: for BMP, PNG and TIFF the same pixels as the
// Linux file and as the frame; for JPEG at the capture's quality the same tables, the same 4:2:0
// subsampling and the same decoded pixels.
TEST_P(LinuxFixtureTest, DecodesAsTheLinuxFile) {
  const FixtureCase& c = GetParam();
  const std::vector<uint8_t> frame = EncoderFixtureFrame();
  const PixelView view{frame.data(), kFixtureWidth, kFixtureHeight, 3, kFixtureStride};
  std::vector<uint8_t> encoded;
  ASSERT_EQ(EncodeImage(view, c.format, 60, encoded), EncodeStatus::kOk);
  const std::optional<Decoded> ours = Decode(encoded, 3);
  const std::optional<Decoded> theirs = Decode(c.linuxFile, 3);
  ASSERT_TRUE(ours.has_value());
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(*ours, *theirs);
  if (c.format == ImageFormat::kJpeg) {
    const JpegHeader ourHeader = ReadJpegHeader(encoded);
    const JpegHeader linuxHeader = ReadJpegHeader(c.linuxFile);
    EXPECT_EQ(ourHeader.tables, linuxHeader.tables);
    EXPECT_EQ(ourHeader.tables.size(), 2u);
    EXPECT_EQ(ourHeader.sampling, (std::vector<int>{0x22, 0x11, 0x11}));
    EXPECT_EQ(ourHeader.sampling, linuxHeader.sampling);
  } else {
    EXPECT_EQ(*ours, Packed(view));
  }
  if (c.format == ImageFormat::kTiff) {
    // Catches a TIFF written uncompressed where the other system compresses it.
    constexpr uint16_t kCompression = 259;
    constexpr int64_t kLzw = 5;
    EXPECT_EQ(TiffTag(c.linuxFile, kCompression), kLzw);
    EXPECT_EQ(TiffTag(encoded, kCompression), TiffTag(c.linuxFile, kCompression));
  }
}

std::vector<uint8_t> Bytes(const uint8_t* first, size_t count) {
  return std::vector<uint8_t>(first, first + count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxFixtureTest,
    ::testing::Values(
        FixtureCase{"Bmp", ImageFormat::kBmp,
                    Bytes(velmora::testing::kLinuxBmp, sizeof velmora::testing::kLinuxBmp)},
        FixtureCase{"Jpeg", ImageFormat::kJpeg,
                    Bytes(velmora::testing::kLinuxJpeg, sizeof velmora::testing::kLinuxJpeg)},
        FixtureCase{"Png", ImageFormat::kPng,
                    Bytes(velmora::testing::kLinuxPng, sizeof velmora::testing::kLinuxPng)},
        FixtureCase{"Tiff", ImageFormat::kTiff,
                    Bytes(velmora::testing::kLinuxTiff, sizeof velmora::testing::kLinuxTiff)}),
    velmora::testing::ParamName());

#ifndef _WIN32
struct OpenCvCase {
  const char* name;
  ImageFormat format;
  uint32_t width;
  uint32_t height;
  uint32_t channels;
  int quality;
};

class OpenCvEncoderTest : public ::testing::TestWithParam<OpenCvCase> {};

const char* OpenCvExtension(ImageFormat format) {
  switch (format) {
    case ImageFormat::kBmp:
      return ".bmp";
    case ImageFormat::kJpeg:
      return ".jpg";
    case ImageFormat::kPng:
      return ".png";
    case ImageFormat::kTiff:
      return ".tif";
  }
  return "";
}

// OpenCV's own decoding of a file, whatever layout it gives.
cv::Mat DecodeWithOpenCv(const std::vector<uint8_t>& file) {
  return velmora::testing::OpenCvDecode(file, cv::IMREAD_UNCHANGED);
}

// The library used to save its pictures with OpenCV's codecs. A picture saved now decodes to the
// same pixels as the file OpenCV writes for it, as OpenCV itself reads both (a 32-bit BMP, for
// instance, as three channels either way); a JPEG has the same quantisation tables and sampling
// too. Catches another DCT (TurboJPEG's default is the fast one), other chroma subsampling, other
// tables for the quality, swapped channels, a BMP written top-down or with unpadded rows, and a
// TIFF strip or predictor that its readers take differently. The BMP writer is this project's
// own, so its header must match field for field: the file is byte for byte OpenCV's.
TEST_P(OpenCvEncoderTest, DecodesAsOpenCvsFile) {
  const OpenCvCase& c = GetParam();
  const uint32_t stride = c.width * c.channels + 5;
  std::vector<uint8_t> frame(size_t{stride} * c.height, 0xA5);
  std::mt19937 generator(c.width * 7919 + c.height * 31 + c.channels);
  for (uint32_t y = 0; y < c.height; ++y) {
    for (uint32_t x = 0; x < c.width * c.channels; ++x) {
      // Noise over a gradient, so that the DCT has detail at every frequency.
      const uint32_t base = (x / c.channels * 255) / c.width;
      frame[size_t{y} * stride + x] = static_cast<uint8_t>(base + (generator() >> 27));
    }
  }
  const PixelView view{frame.data(), c.width, c.height, c.channels, stride};
  std::vector<uint8_t> ours;
  ASSERT_EQ(EncodeImage(view, c.format, c.quality, ours), EncodeStatus::kOk);

  const cv::Mat image(static_cast<int>(c.height), static_cast<int>(c.width),
                      CV_8UC(static_cast<int>(c.channels)), frame.data(), stride);
  std::vector<uint8_t> theirs;
  ASSERT_TRUE(velmora::testing::OpenCvEncode(OpenCvExtension(c.format), image, theirs,
                                             {cv::IMWRITE_JPEG_QUALITY, c.quality}));

  const cv::Mat ourPixels = DecodeWithOpenCv(ours);
  const cv::Mat theirPixels = DecodeWithOpenCv(theirs);
  ASSERT_FALSE(ourPixels.empty());
  ASSERT_EQ(ourPixels.size(), theirPixels.size());
  ASSERT_EQ(ourPixels.type(), theirPixels.type());
  EXPECT_EQ(cv::norm(ourPixels, theirPixels, cv::NORM_INF), 0.0);
  if (c.format == ImageFormat::kJpeg) {
    const JpegHeader ourHeader = ReadJpegHeader(ours);
    const JpegHeader theirHeader = ReadJpegHeader(theirs);
    EXPECT_EQ(ourHeader.tables, theirHeader.tables);
    EXPECT_EQ(ourHeader.sampling, theirHeader.sampling);
  }
  if (c.format == ImageFormat::kBmp) {
    EXPECT_EQ(ours, theirs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCvEncoderTest,
    ::testing::Values(
        // The size of a saved main-head crop, and the secondary head's whole frame.
        OpenCvCase{"JpegCrop", ImageFormat::kJpeg, 611, 437, 3, 60},
        OpenCvCase{"JpegSecondaryFrame", ImageFormat::kJpeg, 800, 600, 3, 60},
        OpenCvCase{"JpegOnePixel", ImageFormat::kJpeg, 1, 1, 3, 60},
        OpenCvCase{"JpegGrey", ImageFormat::kJpeg, 17, 33, 1, 60},
        OpenCvCase{"JpegAlphaDropped", ImageFormat::kJpeg, 17, 33, 4, 60},
        // The options file may ask for any quality: low ones clip their tables to baseline.
        OpenCvCase{"JpegQuality5", ImageFormat::kJpeg, 64, 48, 3, 5},
        OpenCvCase{"JpegQuality95", ImageFormat::kJpeg, 64, 48, 3, 95},
        OpenCvCase{"JpegQuality100", ImageFormat::kJpeg, 64, 48, 3, 100},
        OpenCvCase{"PngCrop", ImageFormat::kPng, 611, 437, 3, 60},
        OpenCvCase{"PngGrey", ImageFormat::kPng, 17, 33, 1, 60},
        OpenCvCase{"PngAlpha", ImageFormat::kPng, 17, 33, 4, 60},
        OpenCvCase{"TiffCrop", ImageFormat::kTiff, 611, 437, 3, 60},
        OpenCvCase{"TiffRowsLongerThanAStrip", ImageFormat::kTiff, 3000, 3, 3, 60},
        OpenCvCase{"TiffGrey", ImageFormat::kTiff, 17, 33, 1, 60},
        OpenCvCase{"TiffAlpha", ImageFormat::kTiff, 17, 33, 4, 60},
        OpenCvCase{"BmpCrop", ImageFormat::kBmp, 611, 437, 3, 60},
        OpenCvCase{"BmpOnePixel", ImageFormat::kBmp, 1, 1, 3, 60},
        OpenCvCase{"BmpGreyPalette", ImageFormat::kBmp, 17, 33, 1, 60},
        OpenCvCase{"Bmp32Bit", ImageFormat::kBmp, 17, 33, 4, 60}),
    velmora::testing::ParamName());
#endif

#ifdef _WIN32
// DecodeImage, the decoder the library reads image files with (the simulated camera's page, the
// tools' inputs): the Linux build's lossless files decode to the frame they were saved from, on
// either system. Catches swapped channels, a wrong stride and rows read bottom-up.
class LinuxFileDecodeTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(LinuxFileDecodeTest, DecodeImageGivesTheSavedFrame) {
  const FixtureCase& c = GetParam();
  const std::vector<uint8_t> frame = EncoderFixtureFrame();
  const Decoded expected =
      Packed(PixelView{frame.data(), kFixtureWidth, kFixtureHeight, 3, kFixtureStride});
  DecodedImage decoded;
  ASSERT_TRUE(DecodeImage(c.linuxFile.data(), c.linuxFile.size(), decoded));
  EXPECT_EQ(decoded.width, expected.width);
  EXPECT_EQ(decoded.height, expected.height);
  EXPECT_EQ(decoded.pixels, expected.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxFileDecodeTest,
    ::testing::Values(
        FixtureCase{"Bmp", ImageFormat::kBmp,
                    Bytes(velmora::testing::kLinuxBmp, sizeof velmora::testing::kLinuxBmp)},
        FixtureCase{"Png", ImageFormat::kPng,
                    Bytes(velmora::testing::kLinuxPng, sizeof velmora::testing::kLinuxPng)},
        FixtureCase{"Tiff", ImageFormat::kTiff,
                    Bytes(velmora::testing::kLinuxTiff, sizeof velmora::testing::kLinuxTiff)}),
    velmora::testing::ParamName());

struct LayoutCase {
  const char* name;
  uint32_t channels;
};

class DecodeLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Grey pictures come back as three equal channels and pictures with alpha without it.
TEST_P(DecodeLayoutTest, GivesBlueGreenRed) {
  const uint32_t channels = GetParam().channels;
  const uint32_t width = 9;
  const uint32_t height = 4;
  const std::vector<uint8_t> frame = JunkPaddedFrame(width, height, channels, width * channels);
  const PixelView view{frame.data(), width, height, channels, width * channels};
  std::vector<uint8_t> png;
  ASSERT_EQ(EncodeImage(view, ImageFormat::kPng, 0, png), EncodeStatus::kOk);
  DecodedImage decoded;
  ASSERT_TRUE(DecodeImage(png.data(), png.size(), decoded));
  ASSERT_EQ(decoded.pixels.size(), size_t{width} * height * 3);
  for (size_t pixel = 0; pixel < size_t{width} * height; ++pixel) {
    for (size_t c = 0; c < 3; ++c) {
      const uint8_t source = frame[pixel * channels + (channels == 1 ? 0 : c)];
      ASSERT_EQ(decoded.pixels[pixel * 3 + c], source) << "pixel " << pixel << " channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeLayoutTest,
                         ::testing::Values(LayoutCase{"Grey", 1}, LayoutCase{"Alpha", 4}),
                         velmora::testing::ParamName());

// Bytes that are no picture, or a picture cut short, give nothing and leave nothing behind.
TEST(ImageDecoder, RefusesWhatIsNoPicture) {
  const std::vector<uint8_t> png =
      Bytes(velmora::testing::kLinuxPng, sizeof velmora::testing::kLinuxPng);
  const std::vector<uint8_t> garbage(300, 0x5A);
  const std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  DecodedImage decoded;
  decoded.width = 1;
  decoded.pixels = {1, 2, 3};
  EXPECT_FALSE(DecodeImage(nullptr, 0, decoded));
  EXPECT_FALSE(DecodeImage(garbage.data(), garbage.size(), decoded));
  EXPECT_FALSE(DecodeImage(cut.data(), cut.size(), decoded));
  EXPECT_EQ(decoded.width, 0u);
  EXPECT_TRUE(decoded.pixels.empty());
}
#endif

// Catches an encoder that reads outside the buffer it was given or writes something for a
// picture it cannot hold.
TEST(ImageEncoder, RefusesWhatItCannotEncode) {
  const std::array<uint8_t, 64> pixels{};
  const PixelView good{pixels.data(), 4, 4, 3, 12};
  std::vector<uint8_t> encoded{1, 2, 3};
  struct Refused {
    PixelView view;
    ImageFormat format;
    int quality;
    EncodeStatus status;
  };
  const Refused refused[] = {
      {{nullptr, 4, 4, 3, 12}, ImageFormat::kPng, 0, EncodeStatus::kInvalidPicture},
      {{pixels.data(), 0, 4, 3, 12}, ImageFormat::kBmp, 0, EncodeStatus::kInvalidPicture},
      {{pixels.data(), 4, 0, 3, 12}, ImageFormat::kTiff, 0, EncodeStatus::kInvalidPicture},
      {{pixels.data(), 4, 4, 2, 12}, ImageFormat::kPng, 0, EncodeStatus::kInvalidPicture},
      {{pixels.data(), 4, 4, 3, 11}, ImageFormat::kBmp, 0, EncodeStatus::kInvalidPicture},
      {good, ImageFormat::kJpeg, 0, EncodeStatus::kInvalidQuality},
      {good, ImageFormat::kJpeg, 101, EncodeStatus::kInvalidQuality},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(EncodeImage(r.view, r.format, r.quality, encoded), r.status);
    EXPECT_TRUE(encoded.empty());
  }
  // The quality only matters for JPEG.
  EXPECT_EQ(EncodeImage(good, ImageFormat::kPng, 0, encoded), EncodeStatus::kOk);
  EXPECT_FALSE(encoded.empty());
}

}  // namespace
}  // namespace velmora::platform
