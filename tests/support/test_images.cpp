// SPDX-License-Identifier: Apache-2.0
#include "test_images.h"

#include <stdexcept>
#include <type_traits>

#include "platform/runtime_library.h"

#ifndef VELMORA_OPENCV_IMGCODECS_FILE
#error "VELMORA_OPENCV_IMGCODECS_FILE names the codec module's shared library"
#endif

namespace velmora::testing {
namespace {

using ReadFunction = cv::Mat (*)(const std::string&, int);
using WriteFunction = bool (*)(const std::string&, cv::InputArray, const std::vector<int>&);
using DecodeFunction = cv::Mat (*)(cv::InputArray, int);
using EncodeFunction = bool (*)(const std::string&, cv::InputArray, std::vector<uchar>&,
                                const std::vector<int>&);

// Each type is that of an OpenCV declaration: the cast picks the overload of exactly that type and
// does not compile without one. (Unevaluated, so nothing here links against the module.)
static_assert(std::is_same_v<decltype(static_cast<ReadFunction>(&cv::imread)), ReadFunction>);
static_assert(std::is_same_v<decltype(static_cast<WriteFunction>(&cv::imwrite)), WriteFunction>);
static_assert(std::is_same_v<decltype(static_cast<DecodeFunction>(&cv::imdecode)), DecodeFunction>);
static_assert(std::is_same_v<decltype(static_cast<EncodeFunction>(&cv::imencode)), EncodeFunction>);

// The functions' names as this compiler's ABI spells them.
#if defined(_GLIBCXX_USE_CXX11_ABI) && _GLIBCXX_USE_CXX11_ABI
constexpr char kReadSymbol[] =
    "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi";
constexpr char kWriteSymbol[] =
    "_ZN2cv7imwriteERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERKSt6"
    "vectorIiSaIiEE";
// The byte vector is the output, so it is passed as R without the K of a const reference. SB_
// refers back to std::vector as the thirteenth substitutable part of the name (S_, S0_ to S9_,
// SA_, SB_). The spelled-out string supplies several of those parts, so a change to the parameters
// before it can shift the number.
constexpr char kEncodeSymbol[] =
    "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6"
    "vectorIhSaIhEERKSB_IiSaIiEE";
#else
constexpr char kReadSymbol[] = "_ZN2cv6imreadERKSsi";
constexpr char kWriteSymbol[] = "_ZN2cv7imwriteERKSsRKNS_11_InputArrayERKSt6vectorIiSaIiEE";
// Ss stands for the whole string here and adds fewer parts, so the same reference back to
// std::vector is S5_, the seventh.
constexpr char kEncodeSymbol[] =
    "_ZN2cv8imencodeERKSsRKNS_11_InputArrayERSt6vectorIhSaIhEERKS5_IiSaIiEE";
#endif
// No parameter is a std::string, so one spelling serves both branches above.
constexpr char kDecodeSymbol[] = "_ZN2cv8imdecodeERKNS_11_InputArrayEi";

constexpr const char* kCodecsFile = VELMORA_OPENCV_IMGCODECS_FILE;

// Function cannot be deduced, so the caller names it. The cast checks nothing, and the mangled
// name of a plain function leaves out its return type, so symbol and Function must be kept in step
// by hand.
template <typename Function>
Function Loaded(const char* symbol) {
  void* address = platform::FindRuntimeSymbol(kCodecsFile, symbol);
  if (address == nullptr) {
    throw std::runtime_error(std::string("cannot load ") + symbol + " from " + kCodecsFile);
  }
  return reinterpret_cast<Function>(address);
}

// Members are initialized in declaration order and a throw from one abandons the object, so the
// four functions are available together or not at all: a missing imwrite also fails OpenCvRead.
struct Codecs {
  ReadFunction read = Loaded<ReadFunction>(kReadSymbol);
  WriteFunction write = Loaded<WriteFunction>(kWriteSymbol);
  DecodeFunction decode = Loaded<DecodeFunction>(kDecodeSymbol);
  EncodeFunction encode = Loaded<EncodeFunction>(kEncodeSymbol);
};

// Loaded at the first call; a call that throws leaves the next one to try again.
const Codecs& LoadedCodecs() {
  static const Codecs codecs;
  return codecs;
}

}  // namespace

cv::Mat OpenCvRead(const std::string& path, int flags) {
  // A function pointer carries no default arguments, so the defaults live in the header and the
  // wrappers pass every argument.
  return LoadedCodecs().read(path, flags);
}

bool OpenCvWrite(const std::string& path, cv::InputArray image,
                 const std::vector<int>& parameters) {
  return LoadedCodecs().write(path, image, parameters);
}

cv::Mat OpenCvDecode(cv::InputArray bytes, int flags) {
  return LoadedCodecs().decode(bytes, flags);
}

bool OpenCvEncode(const std::string& extension, cv::InputArray image, std::vector<uchar>& bytes,
                  const std::vector<int>& parameters) {
  return LoadedCodecs().encode(extension, image, bytes, parameters);
}

}  // namespace velmora::testing
