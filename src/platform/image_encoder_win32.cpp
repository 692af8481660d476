// SPDX-License-Identifier: Apache-2.0
// The image codecs on Windows. PNG and BMP go through Windows Imaging Component: the pixels
// are handed over in their own layout (24bppBGR, 8bppGray or 32bppBGRA) with rows padded to four
// bytes, and converted by WIC only where an encoder asks for another layout. JPEG goes through
// libjpeg, set up exactly as OpenCV's encoder sets it up on Linux (the quality's standard tables,
// 4:2:0, RGB input), so both systems write the same file: WIC's own JPEG encoder is not used, since
// some implementations of it ignore the requested quality. TIFF goes through libtiff, as on Linux
// (tiff_encoder.cpp): WIC's TIFF encoder takes the compression as a wish that some implementations
// (Wine's) ignore, writing the picture uncompressed.
//
// Decoding goes through Windows Imaging Component for every format, converted to 32bppBGRA.
//
// COM: a call makes COM usable on its thread (multithreaded) only when the thread has no apartment,
// and undoes exactly that before it returns; a thread already in an apartment of either kind keeps
// it as it is.
//
// Threads: any thread; calls share nothing.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/image_encoder.h"

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "platform/com_win32.h"
#include "platform/tiff_encoder.h"

// After <cstdio> and <cstddef>: jpeglib.h uses FILE and size_t without declaring them.
#include <jpeglib.h>

namespace velmora::platform {
namespace {

// COM on the calling thread for one encode. CoInitializeEx succeeds (S_OK, or S_FALSE for a
// thread already multithreaded) and is then balanced here, or reports RPC_E_CHANGED_MODE for a
// single-threaded apartment, which is used as it is.
class ComScope {
 public:
  ComScope() : m_result(::CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(m_result)) {
      ::CoUninitialize();
    }
  }

  bool Usable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }

 private:
  HRESULT m_result;
};

const GUID& ContainerFormat(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng:
      return GUID_ContainerFormatPng;
    case ImageFormat::kTiff:  // libtiff's (see above)
    case ImageFormat::kBmp:
    case ImageFormat::kJpeg:
      break;
  }
  return GUID_ContainerFormatBmp;
}

const WICPixelFormatGUID& PixelFormat(uint32_t channels) {
  switch (channels) {
    case 1:
      return GUID_WICPixelFormat8bppGray;
    case 4:
      return GUID_WICPixelFormat32bppBGRA;
    default:
      return GUID_WICPixelFormat24bppBGR;
  }
}

// The pixels with every row padded to a multiple of four bytes, in a copy where the rows are not
// padded so already. Empty when memory runs out.
struct PaddedRows {
  std::unique_ptr<uint8_t[]> copy;
  const uint8_t* pixels = nullptr;
  uint32_t stride = 0;
};

PaddedRows PadRows(const PixelView& picture) {
  PaddedRows padded;
  const uint64_t rowBytes = uint64_t{picture.width} * picture.channels;
  const uint64_t stride = (rowBytes + 3) & ~uint64_t{3};
  if (stride > UINT32_MAX || stride * picture.height > UINT32_MAX) {
    return padded;  // WIC takes the buffer's size in 32 bits
  }
  if (picture.stride % 4 == 0 && uint64_t{picture.stride} * picture.height <= UINT32_MAX) {
    padded.pixels = picture.pixels;
    padded.stride = picture.stride;
    return padded;
  }
  padded.copy.reset(new (std::nothrow) uint8_t[stride * picture.height]);
  if (padded.copy == nullptr) {
    return padded;
  }
  for (uint32_t row = 0; row < picture.height; ++row) {
    uint8_t* target = padded.copy.get() + stride * row;
    std::memcpy(target, picture.pixels + uint64_t{picture.stride} * row, rowBytes);
    std::memset(target + rowBytes, 0, stride - rowBytes);
  }
  padded.pixels = padded.copy.get();
  padded.stride = static_cast<uint32_t>(stride);
  return padded;
}

HRESULT WriteFrame(IWICImagingFactory* factory, IWICBitmapFrameEncode* frame,
                   const PixelView& picture) {
  const PaddedRows rows = PadRows(picture);
  if (rows.pixels == nullptr) {
    return E_OUTOFMEMORY;
  }
  const UINT size = rows.stride * picture.height;
  const WICPixelFormatGUID& source = PixelFormat(picture.channels);
  WICPixelFormatGUID chosen = source;
  HRESULT hr = frame->SetSize(picture.width, picture.height);
  if (SUCCEEDED(hr)) {
    hr = frame->SetPixelFormat(&chosen);
  }
  if (FAILED(hr)) {
    return hr;
  }
  BYTE* pixels = const_cast<BYTE*>(rows.pixels);  // WritePixels only reads them
  if (IsEqualGUID(chosen, source)) {
    return frame->WritePixels(picture.height, rows.stride, size, pixels);
  }
  // The encoder cannot store this layout: WIC converts the pixels to the one it chose.
  ComPtr<IWICBitmap> bitmap;
  ComPtr<IWICFormatConverter> converter;
  ComPtr<IWICPalette> palette;
  hr = factory->CreateBitmapFromMemory(picture.width, picture.height, source, rows.stride, size,
                                       pixels, bitmap.Out());
  const bool indexed = IsEqualGUID(chosen, GUID_WICPixelFormat8bppIndexed);
  if (SUCCEEDED(hr) && indexed) {
    hr = factory->CreatePalette(palette.Out());
    if (SUCCEEDED(hr)) {
      hr = picture.channels == 1
               ? palette->InitializePredefined(WICBitmapPaletteTypeFixedGray256, FALSE)
               : palette->InitializeFromBitmap(bitmap.Get(), 256, FALSE);
    }
    if (SUCCEEDED(hr)) {
      hr = frame->SetPalette(palette.Get());
    }
  }
  if (SUCCEEDED(hr)) {
    hr = factory->CreateFormatConverter(converter.Out());
  }
  if (SUCCEEDED(hr)) {
    hr =
        converter->Initialize(bitmap.Get(), chosen, WICBitmapDitherTypeNone, palette.Get(), 0.0,
                              indexed ? WICBitmapPaletteTypeCustom : WICBitmapPaletteTypeMedianCut);
  }
  if (SUCCEEDED(hr)) {
    hr = frame->WriteSource(converter.Get(), nullptr);
  }
  return hr;
}

EncodeStatus EncodeWithWic(const PixelView& picture, ImageFormat format,
                           std::vector<uint8_t>& encoded) {
  const ComScope com;
  if (!com.Usable()) {
    return EncodeStatus::kEncoderFailed;
  }
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, factory.OutVoid());
  if (SUCCEEDED(hr)) {
    hr = ::CreateStreamOnHGlobal(nullptr, TRUE, stream.Out());
  }
  if (SUCCEEDED(hr)) {
    hr = factory->CreateEncoder(ContainerFormat(format), nullptr, encoder.Out());
  }
  if (SUCCEEDED(hr)) {
    hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
  }
  if (SUCCEEDED(hr)) {
    hr = encoder->CreateNewFrame(frame.Out(), options.Out());
  }
  if (SUCCEEDED(hr)) {
    hr = frame->Initialize(options.Get());
  }
  if (SUCCEEDED(hr)) {
    hr = WriteFrame(factory.Get(), frame.Get(), picture);
  }
  if (SUCCEEDED(hr)) {
    hr = frame->Commit();
  }
  if (SUCCEEDED(hr)) {
    hr = encoder->Commit();
  }
  HGLOBAL memory = nullptr;
  STATSTG status{};
  if (SUCCEEDED(hr)) {
    hr = ::GetHGlobalFromStream(stream.Get(), &memory);
  }
  if (SUCCEEDED(hr)) {
    hr = stream->Stat(&status, STATFLAG_NONAME);
  }
  if (FAILED(hr)) {
    return EncodeStatus::kEncoderFailed;
  }
  const void* bytes = ::GlobalLock(memory);
  if (bytes == nullptr) {
    return EncodeStatus::kEncoderFailed;
  }
  const auto* first = static_cast<const uint8_t*>(bytes);
  try {
    encoded.assign(first, first + status.cbSize.QuadPart);
  } catch (const std::exception&) {
    encoded.clear();
  }
  ::GlobalUnlock(memory);
  return encoded.empty() ? EncodeStatus::kEncoderFailed : EncodeStatus::kOk;
}

// libjpeg reports an error by calling error_exit, which must not return: it jumps back to the
// encode, past libjpeg's frames only (no C++ object lives between the two).
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void JumpOnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void IgnoreJpegMessage(j_common_ptr /*info*/) {}

// The compression itself, in a frame of its own that holds only plain data, as setjmp needs.
// `row` holds one row of width × components bytes. On success `*output` is malloc'd by libjpeg.
bool CompressJpeg(const PixelView& picture, int quality, uint8_t* row, unsigned char** output,
                  unsigned long* outputSize) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = &JumpOnJpegError;
  error.manager.output_message = &IgnoreJpegMessage;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, output, outputSize);
  const bool colour = picture.channels > 1;
  info.image_width = picture.width;
  info.image_height = picture.height;
  info.input_components = colour ? 3 : 1;
  info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);  // baseline tables: every entry at most 255
  jpeg_start_compress(&info, TRUE);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* source = picture.pixels + uint64_t{picture.stride} * y;
    JSAMPROW rowPointer = row;
    if (colour) {
      // Blue, green, red (and alpha, dropped) to red, green, blue.
      for (uint32_t x = 0; x < picture.width; ++x) {
        const uint8_t* pixel = source + uint64_t{x} * picture.channels;
        row[3 * x] = pixel[2];
        row[3 * x + 1] = pixel[1];
        row[3 * x + 2] = pixel[0];
      }
    } else {
      rowPointer = const_cast<JSAMPROW>(source);  // libjpeg only reads its input rows
    }
    jpeg_write_scanlines(&info, &rowPointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

EncodeStatus EncodeJpeg(const PixelView& picture, int quality, std::vector<uint8_t>& encoded) {
  if (picture.width > JPEG_MAX_DIMENSION || picture.height > JPEG_MAX_DIMENSION) {
    return EncodeStatus::kEncoderFailed;
  }
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[uint64_t{picture.width} * 3]);
  if (row == nullptr) {
    return EncodeStatus::kEncoderFailed;
  }
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  const bool compressed = CompressJpeg(picture, quality, row.get(), &output, &outputSize);
  EncodeStatus status = EncodeStatus::kEncoderFailed;
  if (compressed && output != nullptr && outputSize > 0) {
    try {
      encoded.assign(output, output + outputSize);
      status = EncodeStatus::kOk;
    } catch (const std::exception&) {
      encoded.clear();
    }
  }
  std::free(output);
  return status;
}

bool DecodeWithWic(const uint8_t* data, size_t size, DecodedImage& image) {
  const ComScope com;
  if (!com.Usable() || size > UINT32_MAX) {
    return false;
  }
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, factory.OutVoid());
  if (SUCCEEDED(hr)) {
    hr = factory->CreateStream(stream.Out());
  }
  if (SUCCEEDED(hr)) {
    // The stream only reads the bytes.
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  }
  if (SUCCEEDED(hr)) {
    hr = factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                          decoder.Out());
  }
  if (SUCCEEDED(hr)) {
    hr = decoder->GetFrame(0, frame.Out());
  }
  if (SUCCEEDED(hr)) {
    hr = factory->CreateFormatConverter(converter.Out());
  }
  // Through 32bppBGRA, which every converter gives (some give no 24bppBGR for grey pictures), one
  // row at a time into the picture, alpha dropped.
  if (SUCCEEDED(hr)) {
    hr = converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                               nullptr, 0.0, WICBitmapPaletteTypeCustom);
  }
  UINT width = 0;
  UINT height = 0;
  if (SUCCEEDED(hr)) {
    hr = converter->GetSize(&width, &height);
  }
  const uint64_t rowBytes = uint64_t{width} * 3;
  if (FAILED(hr) || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
      uint64_t{width} * 4 > UINT32_MAX) {
    return false;
  }
  image.pixels.resize(rowBytes * height);
  std::vector<uint8_t> row(size_t{width} * 4);
  for (UINT y = 0; y < height; ++y) {
    const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
    hr = converter->CopyPixels(&rect, width * 4, static_cast<UINT>(row.size()), row.data());
    if (FAILED(hr)) {
      return false;
    }
    uint8_t* target = image.pixels.data() + rowBytes * y;
    for (UINT x = 0; x < width; ++x) {
      std::memcpy(target + size_t{x} * 3, row.data() + size_t{x} * 4, 3);
    }
  }
  image.width = width;
  image.height = height;
  return true;
}

}  // namespace

EncodeStatus EncodeImage(const PixelView& picture, ImageFormat format, int jpegQuality,
                         std::vector<uint8_t>& encoded) noexcept {
  encoded.clear();
  const EncodeStatus checked = CheckEncodeArguments(picture, format, jpegQuality);
  if (checked != EncodeStatus::kOk) {
    return checked;
  }
  try {
    switch (format) {
      case ImageFormat::kJpeg:
        return EncodeJpeg(picture, jpegQuality, encoded);
      case ImageFormat::kTiff:
        return EncodeTiff(picture, encoded);
      case ImageFormat::kPng:
      case ImageFormat::kBmp:
        break;
    }
    return EncodeWithWic(picture, format, encoded);
  } catch (...) {
    encoded.clear();
    return EncodeStatus::kEncoderFailed;
  }
}

bool DecodeImage(const uint8_t* data, size_t size, DecodedImage& image) noexcept {
  image = {};
  if (data == nullptr || size == 0) {
    return false;
  }
  try {
    if (DecodeWithWic(data, size, image)) {
      return true;
    }
  } catch (...) {
    // Memory ran out.
  }
  image = {};
  return false;
}

}  // namespace velmora::platform
