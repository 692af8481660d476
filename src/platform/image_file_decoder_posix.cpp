// SPDX-License-Identifier: Apache-2.0
#include "platform/image_file_decoder.h"

#include <exception>

#if __has_include(<opencv2/imgcodecs.hpp>)
#include <opencv2/imgcodecs.hpp>
#include <type_traits>
#endif

#include "platform/runtime_library.h"

namespace velmora::platform {
namespace {

// cv::imread, from OpenCV's codec module. The module's file name comes from the build (none where
// the build has no codec module); the symbol is the function's name as this compiler's ABI spells
// it.
using ImreadFunction = cv::Mat (*)(const std::string& path, int flags);
constexpr int kImreadColour = 1;  // cv::IMREAD_COLOR

#if __has_include(<opencv2/imgcodecs.hpp>)
static_assert(std::is_same_v<ImreadFunction, decltype(&cv::imread)>);
static_assert(kImreadColour == cv::IMREAD_COLOR);
#endif

#if defined(_GLIBCXX_USE_CXX11_ABI) && _GLIBCXX_USE_CXX11_ABI
constexpr char kImreadSymbol[] =
    "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi";
#else
constexpr char kImreadSymbol[] = "_ZN2cv6imreadERKSsi";
#endif

#ifdef VELMORA_OPENCV_IMGCODECS_FILE
constexpr const char* kImgcodecsFile = VELMORA_OPENCV_IMGCODECS_FILE;
#else
constexpr const char* kImgcodecsFile = nullptr;
#endif

ImreadFunction LoadedImread() {
  static const ImreadFunction imread =
      kImgcodecsFile == nullptr
          ? nullptr
          : reinterpret_cast<ImreadFunction>(FindRuntimeSymbol(kImgcodecsFile, kImreadSymbol));
  return imread;
}

}  // namespace

cv::Mat DecodeImageFile(const std::string& path, int64_t maxPixels, std::string& error) noexcept {
  try {
    const ImreadFunction imread = LoadedImread();
    if (imread == nullptr) {
      error = "cannot read '" + path + "': OpenCV's image codecs (" +
              std::string(kImgcodecsFile != nullptr ? kImgcodecsFile : "none in this build") +
              ") cannot be loaded";
      return {};
    }
    cv::Mat image = imread(path, kImreadColour);
    if (image.empty() || int64_t{image.cols} * image.rows > maxPixels) {
      error = "cannot read an image from '" + path + "'";
      return {};
    }
    return image;
  } catch (const std::exception&) {  // cv::Exception and std::bad_alloc included
    try {
      error = "cannot read an image from '" + path + "'";
    } catch (...) {
    }
    return {};
  }
}

}  // namespace velmora::platform
