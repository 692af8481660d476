// SPDX-License-Identifier: Apache-2.0
// velmora-scan [--head main|secondary] [--method classic|adaptive]
//              [--box X0,Y0,X1,Y1,X2,Y2,X3,Y3 --angle A] [--threshold N] [--xoff F] [--yoff F]
//              [--resolution standard|full] [--quality N] INPUT OUTPUT
//
// Runs the capture pipeline on INPUT as if it were the snapshot frame and saves the picture at
// OUTPUT, in the format its last three letters name. The secondary head (the default) saves the
// frame as it is. The main head scales it to 800 × 600, turns it upright and crops it to the
// document box, given as the detector reports it: four corners in INPUT's pixels and the angle.
// Without --box the detector runs on INPUT first, with --threshold, --xoff and --yoff (defaults
// 80, 0.01 and 0.01, as in the dialog); when it finds no document the frame is only scaled.
// --method adaptive runs the adaptive detector instead and warps the quadrilateral it reports (or
// the one --box gives, clockwise from the top-left corner) upright with a perspective transform,
// as the dialog does under [detection] Method=adaptive.
// The main head takes only 1600 x 1200 frames, the size the dialog always runs it at: its pipeline
// halves the box for the 800 x 600 picture, so another size would be cropped in the wrong place.
// --resolution and --quality are the options file's Resolution and JpegQuality: full deskews and
// crops the main head's frame at its own size instead of 800 x 600; N is the JPEG quality, 1 to
// 100. INPUT is read only when its header claims at most 50 million pixels. Exits 0 when OUTPUT was
// written; otherwise prints the reason on stderr and exits 1 (2 for a wrong command line).
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_geometry.h"
#include "capture/capture_settings.h"
#include "command_line.h"
#include "core/image_file.h"
#include "detection/detect_once.h"
#include "platform/atomic_file.h"
#include "platform/text_conversion.h"

namespace velmora {
namespace {

constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = tools::kExitUsage;
constexpr const char* kTool = "velmora-scan";

// The main head's frame: its pipeline scales it to the picture size and divides the box by the
// same factor both ways.
constexpr int32_t kMainHeadWidth = 1600;
constexpr int32_t kMainHeadHeight = 1200;
static_assert(kMainHeadWidth == kDownscaledWidth * kDownscaledBoxDivisor &&
              kMainHeadHeight == kDownscaledHeight * kDownscaledBoxDivisor);
// A frame within the pixel limit has fewer bytes than the detector's length can count (a row of
// the frame layout holds at most 3 bytes per pixel plus 3 of padding).
static_assert(6 * imaging::kMaxImagePixels <= std::numeric_limits<int32_t>::max());

constexpr const char* kUsage =
    "usage: velmora-scan [--head main|secondary] [--method classic|adaptive]\n"
    "                    [--box X0,Y0,X1,Y1,X2,Y2,X3,Y3 --angle A]\n"
    "                    [--threshold N] [--xoff F] [--yoff F] [--resolution standard|full]\n"
    "                    [--quality N] INPUT OUTPUT\n"
    "  --head secondary  save INPUT as it is (the default)\n"
    "  --head main       scale to 800 x 600, turn the document upright and crop to it;\n"
    "                    INPUT must be a main-head frame, 1600 x 1200\n"
    "  --method M        with --head main: classic (the default) or adaptive, as [detection]\n"
    "                    Method in velmora.ini; adaptive warps the page's quadrilateral upright\n"
    "  --box, --angle    the document box as the detector reports it: four corners in INPUT's\n"
    "                    pixels and the angle in degrees (0 when --angle is left out)\n"
    "  --threshold, --xoff, --yoff\n"
    "                    without --box, the detector finds the box on INPUT with these settings\n"
    "                    (defaults 80, 0.01, 0.01)\n"
    "  --resolution full deskew and crop the main-head frame at 1600 x 1200 instead of scaling\n"
    "                    it to 800 x 600 first (default standard), as Resolution=full does\n"
    "  --quality N       JPEG quality for a jpg OUTPUT, 1 to 100 (default 60)\n"
    "  --help, --version\n"
    "INPUT is refused when its header claims more than 50000000 pixels, or gives no size (it\n"
    "must be JPEG, PNG, BMP, TIFF, WebP, PBM, PGM, PPM, PFM or Sun raster).\n"
    "OUTPUT's last three letters choose the format: jpg, png, tif, else bmp.\n";

enum class Head { kSecondary, kMain };

struct ScanOptions {
  Head head = Head::kSecondary;
  std::optional<std::array<float, 8>> box;
  std::optional<float> angle;
  std::optional<detection::ScanSettings> detection;  // set by --threshold, --xoff, --yoff
  bool fullResolution = false;
  int32_t jpegQuality = kStandardJpegQuality;
  std::optional<detection::Method> method;  // set by --method
  std::string input;
  std::string output;
};

std::optional<float> ParseNumber(std::string_view text) {
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::array<float, 8>> ParseBox(std::string_view text) {
  std::array<float, 8> box{};
  for (size_t k = 0; k < box.size(); ++k) {
    const size_t comma = text.find(',');
    if ((comma == std::string_view::npos) != (k == box.size() - 1)) {
      return std::nullopt;
    }
    const std::optional<float> value = ParseNumber(text.substr(0, comma));
    if (!value) {
      return std::nullopt;
    }
    box[k] = *value;
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  return box;
}

// Fills `options` from the command line; false with `error` set when it is not understood.
bool ParseArguments(int argc, char** argv, ScanOptions& options, std::string& error) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--threshold" || argument == "--xoff" || argument == "--yoff") {
      if (!hasValue) {
        error = tools::Missing(argument);
        return false;
      }
      const std::string_view value = argv[++i];
      detection::ScanSettings& settings = options.detection.emplace(
          options.detection.value_or(detection::ScanSettings{80, 0.01f, 0.01f}));
      if (argument == "--threshold") {
        const auto [end, failure] =
            std::from_chars(value.data(), value.data() + value.size(), settings.threshold);
        if (failure != std::errc() || end != value.data() + value.size()) {
          error = tools::Refused(argument, value, "a whole number");
          return false;
        }
      } else {
        const std::optional<float> fraction = ParseNumber(value);
        if (!fraction) {
          error = tools::Refused(argument, value, "a number");
          return false;
        }
        (argument == "--xoff" ? settings.xOff : settings.yOff) = *fraction;
      }
    } else if (argument == "--resolution" || argument == "--quality") {
      if (!hasValue) {
        error = tools::Missing(argument);
        return false;
      }
      const std::string_view value = argv[++i];
      if (argument == "--resolution") {
        if (value != "standard" && value != "full") {
          error = tools::Refused(argument, value, "standard or full");
          return false;
        }
        options.fullResolution = value == "full";
      } else {
        int32_t quality = 0;
        const auto [end, failure] =
            std::from_chars(value.data(), value.data() + value.size(), quality);
        if (failure != std::errc() || end != value.data() + value.size() || quality < 1 ||
            quality > 100) {
          error = tools::Refused(argument, value, "a whole number from 1 to 100");
          return false;
        }
        options.jpegQuality = quality;
      }
    } else if (argument == "--method") {
      if (!hasValue) {
        error = tools::Missing(argument);
        return false;
      }
      const std::string_view value = argv[++i];
      if (value == "classic") {
        options.method = detection::Method::kClassic;
      } else if (value == "adaptive") {
        options.method = detection::Method::kAdaptive;
      } else {
        error = tools::Refused(argument, value, "classic or adaptive");
        return false;
      }
    } else if (argument == "--head" || argument == "--box" || argument == "--angle") {
      if (!hasValue) {
        error = tools::Missing(argument);
        return false;
      }
      const std::string_view value = argv[++i];
      if (argument == "--head") {
        if (value == "main") {
          options.head = Head::kMain;
        } else if (value == "secondary") {
          options.head = Head::kSecondary;
        } else {
          error = tools::Refused(argument, value, "main or secondary");
          return false;
        }
      } else if (argument == "--box") {
        options.box = ParseBox(value);
        if (!options.box) {
          error = tools::Refused(argument, value,
                                 "eight numbers separated by commas: X0,Y0,X1,Y1,X2,Y2,X3,Y3");
          return false;
        }
      } else {
        options.angle = ParseNumber(value);
        if (!options.angle) {
          error = tools::Refused(argument, value, "a number of degrees");
          return false;
        }
      }
    } else if (argument.starts_with("--") && argument.size() > 2) {
      error = std::string(argument) + ": unknown option";
      return false;
    } else {
      positional.emplace_back(argument);
    }
  }
  if (positional.size() != 2) {
    error = "expected INPUT and OUTPUT, and nothing else (" + std::to_string(positional.size()) +
            " given)";
    return false;
  }
  if (options.head == Head::kSecondary && (options.box || options.angle)) {
    error = "--box, --angle: expected with --head main only";
    return false;
  }
  if (options.method && options.head == Head::kSecondary) {
    error = "--method: expected with --head main only";
    return false;
  }
  if (options.angle && !options.box) {
    error = "--angle: expected with --box only";
    return false;
  }
  if (options.detection && (options.head == Head::kSecondary || options.box)) {
    error = "--threshold, --xoff, --yoff: expected with --head main and no --box only";
    return false;
  }
  options.input = positional[0];
  options.output = positional[1];
  return true;
}

// The report the detector sends for `frame` on the main head: the box from the command line, or
// else one detection on the frame, run as on a live frame.
bool FillBox(const ScanOptions& options, const cv::Mat& frame, RectangleReport& report,
             std::string& error) {
  if (options.box) {
    report.corners = *options.box;
    report.angle = options.angle.value_or(0.0f);
    return true;
  }
  const size_t length = frame.step[0] * static_cast<size_t>(frame.rows);
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    error = "INPUT is too large for the detector: " + std::to_string(length) +
            " bytes in the frame layout, at most 2 GiB";
    return false;
  }
  const std::optional<detection::OneDetection> found = detection::DetectOnce(
      frame.data, frame.cols, frame.rows, static_cast<int32_t>(length),
      options.detection.value_or(detection::ScanSettings{80, 0.01f, 0.01f}),
      std::chrono::seconds(60), options.method.value_or(detection::Method::kClassic));
  if (!found) {
    error = "the detector did not take INPUT";
    return false;
  }
  std::copy(found->corners, found->corners + 8, report.corners.begin());
  report.angle = found->angle;
  return true;
}

// INPUT as a snapshot frame: blue, green, red, top row first, rows padded to 4 bytes.
bool ReadFrame(const std::string& path, cv::Mat& frame, std::vector<uint8_t>& buffer,
               std::string& error) {
  const cv::Mat image = imaging::ReadColourImage(path, imaging::kMaxImagePixels, error);
  if (image.empty()) {
    return false;
  }
  const int32_t stride = FrameStride(image.cols);
  if (stride == 0) {
    error = "'" + path + "' is too wide";
    return false;
  }
  buffer.assign(FrameBytes(image.cols, image.rows), 0);
  frame = cv::Mat(image.rows, image.cols, CV_8UC3, buffer.data(), static_cast<size_t>(stride));
  image.copyTo(frame);
  return true;
}

int Run(int argc, char** argv) {
  ScanOptions options;
  std::string error;
  if (const std::optional<int> answered = tools::AnswerHelpOrVersion(argc, argv, kTool, kUsage)) {
    return *answered;
  }
  if (!ParseArguments(argc, argv, options, error)) {
    return tools::UsageError(kTool, error, kUsage);
  }
  const std::u16string output = platform::Utf8ToWide(options.output);
  if (output.empty()) {
    std::fprintf(stderr, "velmora-scan: OUTPUT is not valid UTF-8\n");
    return kExitUsage;
  }

  // A refused or unreadable input is reported below, once; OpenCV's own warning would repeat it.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  cv::Mat frame;
  std::vector<uint8_t> buffer;
  if (!ReadFrame(options.input, frame, buffer, error)) {
    std::fprintf(stderr, "velmora-scan: %s\n", error.c_str());
    return kExitFailed;
  }
  CaptureSettings settings;
  settings.jpegQuality = options.jpegQuality;
  settings.downscaleFactor =
      options.fullResolution ? kFullResolutionFactor : kStandardDownscaleFactor;
  if (options.head == Head::kMain) {
    if (frame.cols != kMainHeadWidth || frame.rows != kMainHeadHeight) {
      std::fprintf(stderr,
                   "velmora-scan: --head main takes a main-head frame of %d x %d pixels, and '%s' "
                   "has %d x %d; nothing was written\n",
                   kMainHeadWidth, kMainHeadHeight, options.input.c_str(), frame.cols, frame.rows);
      return kExitFailed;
    }
    RectangleReport report;
    if (!FillBox(options, frame, report, error)) {
      std::fprintf(stderr, "velmora-scan: %s\n", error.c_str());
      return kExitFailed;
    }
    settings.downscale = 1;
    settings.autoCrop = 1;
    settings.perspectiveCrop = options.method == detection::Method::kAdaptive ? 1 : 0;
    settings.RecordRectangle(report.corners.data(), &report.angle);
  }

  // SavePhoto reports nothing, as the library does; a file that was replaced or rewritten tells
  // success (an in-place write that failed leaves the file empty).
  const std::optional<platform::FileIdentity> before = platform::IdentifyFile(output);
  settings.SavePhoto(output, FrameInfo{frame.cols, frame.rows, 0, buffer.data()});
  const std::optional<platform::FileIdentity> after = platform::IdentifyFile(output);
  if (!after || after == before || after->size == 0) {
    std::fprintf(stderr, "velmora-scan: could not write '%s'\n", options.output.c_str());
    return kExitFailed;
  }
  return kExitWritten;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  try {
    return velmora::Run(argc, argv);
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "velmora-scan: %s\n", exception.what());
    return 1;
  }
}
