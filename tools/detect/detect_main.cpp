// SPDX-License-Identifier: Apache-2.0
// velmora-detect [--method classic|adaptive] [--threshold N] [--xoff F] [--yoff F]
//                [--annotate OUT.png] IMAGE...
//
// Runs one detection on each IMAGE exactly as on a live main-head frame (the image's pixels in
// the frame layout, through the detector's intake, worker and report) and prints one JSON line per
// image:
//   {"image": "a.png", "points": 412, "found": true, "corners": [x0,y0,...,x3,y3], "angle": -7.5}
// The defaults are the dialog's: the classic detector, threshold 80, margins 0.01 and 0.01. Under
// --method adaptive, "found" says whether a page was found and the corners are its quadrilateral
// (the margins bound its search too; the threshold is the classic detector's alone). --annotate
// writes the image with the box drawn over it as the preview draws it; with several images, OUT
// gets "-1", "-2", ... before its extension. An image is read only when its header claims at most
// 50 million pixels. Exits 0 when every image was read, 1 when one was not (its line goes to
// stderr), 2 for a wrong command line.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "command_line.h"
#include "core/frame_interfaces.h"
#include "core/image_file.h"
#include "detection/detect_once.h"

namespace velmora {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr const char* kTool = "velmora-detect";
constexpr const char* kUsage =
    "usage: velmora-detect [--method classic|adaptive] [--threshold N] [--xoff F] [--yoff F]\n"
    "                      [--annotate OUT.png] IMAGE...\n"
    "  --method M      classic (the default) or adaptive, as [detection] Method in velmora.ini\n"
    "  --threshold N   grey level a bright sample must exceed (default 80)\n"
    "  --xoff F        horizontal margin as a fraction of the width (default 0.01)\n"
    "  --yoff F        vertical margin as a fraction of the height (default 0.01)\n"
    "  --annotate OUT  write the image with the detected box drawn over it\n"
    "  --help, --version\n"
    "Prints one JSON line per image: image, points, found, corners, angle.\n"
    "An image is refused when its header claims more than 50000000 pixels, or gives no size (it\n"
    "must be JPEG, PNG, BMP, TIFF, WebP, PBM, PGM, PPM, PFM or Sun raster).\n";

// A frame within the pixel limit has fewer bytes than the detector's length can count (a row of
// the frame layout holds at most 3 bytes per pixel plus 3 of padding).
static_assert(6 * imaging::kMaxImagePixels <= std::numeric_limits<int32_t>::max());

struct DetectOptions {
  detection::ScanSettings settings{80, 0.01f, 0.01f};
  detection::Method method = detection::Method::kClassic;
  std::optional<std::string> annotate;
  std::vector<std::string> images;
};

// The whole of `text` as a number; "nan" and "inf" are refused, as velmora-scan refuses them.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) {
      return std::nullopt;
    }
  }
  return value;
}

bool ParseArguments(int argc, char** argv, DetectOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--threshold" || argument == "--xoff" || argument == "--yoff" ||
        argument == "--annotate" || argument == "--method") {
      if (i + 1 >= argc) {
        error = tools::Missing(argument);
        return false;
      }
      const std::string_view value = argv[++i];
      if (argument == "--method") {
        if (value == "classic") {
          options.method = detection::Method::kClassic;
        } else if (value == "adaptive") {
          options.method = detection::Method::kAdaptive;
        } else {
          error = "--method is classic or adaptive, not '" + std::string(value) + "'";
          return false;
        }
      } else if (argument == "--threshold") {
        const std::optional<int32_t> threshold = ParseNumber<int32_t>(value);
        if (!threshold) {
          error = tools::Refused(argument, value, "a whole number");
          return false;
        }
        options.settings.threshold = *threshold;
      } else if (argument == "--annotate") {
        options.annotate = std::string(value);
      } else {
        const std::optional<float> fraction = ParseNumber<float>(value);
        if (!fraction) {
          error = tools::Refused(argument, value, "a number");
          return false;
        }
        (argument == "--xoff" ? options.settings.xOff : options.settings.yOff) = *fraction;
      }
    } else if (argument.starts_with("--") && argument.size() > 2) {
      error = std::string(argument) + ": unknown option";
      return false;
    } else {
      options.images.emplace_back(argument);
    }
  }
  if (options.images.empty()) {
    error = "expected at least one IMAGE";
    return false;
  }
  return true;
}

// A JSON string literal of `text`.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The shortest text that reads back as the same float.
std::string JsonNumber(float value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("0");
}

std::string JsonLine(const std::string& image, const detection::OneDetection& result) {
  std::string line = "{\"image\": " + JsonString(image) +
                     ", \"points\": " + std::to_string(result.points) +
                     ", \"found\": " + (result.found ? "true" : "false") + ", \"corners\": [";
  for (int32_t i = 0; i < 8; ++i) {
    if (i > 0) {
      line += ", ";
    }
    line += JsonNumber(result.corners[i]);
  }
  return line + "], \"angle\": " + JsonNumber(result.angle) + "}";
}

// OUT for the index-th of `count` images: OUT itself for one image, else OUT with "-index" before
// its extension.
std::string AnnotatePath(const std::string& out, size_t index, size_t count) {
  if (count == 1) {
    return out;
  }
  const std::filesystem::path path(out);
  std::filesystem::path numbered = path.parent_path() / path.stem();
  numbered += "-";
  numbered += std::to_string(index + 1);
  numbered += path.extension();
  return numbered.string();
}

// The box as the preview draws it: each corner cut to a whole pixel, a closed line of width 2 in
// RGB(41, 224, 224) from corner 0 through 1, 2 and 3 back to 0.
void DrawBox(cv::Mat& image, const float* corners) {
  cv::Point points[4];
  for (int32_t i = 0; i < 4; ++i) {
    points[i] = {static_cast<int>(corners[2 * i]), static_cast<int>(corners[2 * i + 1])};
  }
  const cv::Scalar colour(224, 224, 41);  // blue, green, red
  for (int32_t i = 0; i < 4; ++i) {
    cv::line(image, points[i], points[(i + 1) % 4], colour, 2);
  }
}

int Run(int argc, char** argv) {
  if (const std::optional<int> answered = tools::AnswerHelpOrVersion(argc, argv, kTool, kUsage)) {
    return *answered;
  }
  DetectOptions options;
  std::string error;
  if (!ParseArguments(argc, argv, options, error)) {
    return tools::UsageError(kTool, error, kUsage);
  }
  // An unreadable image is reported below, once; OpenCV's own warning would repeat it.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  int status = kExitDone;
  for (size_t index = 0; index < options.images.size(); ++index) {
    const std::string& path = options.images[index];
    std::string refused;
    cv::Mat image = imaging::ReadColourImage(path, imaging::kMaxImagePixels, refused);
    if (image.empty() || FrameStride(image.cols) == 0) {
      std::fprintf(stderr, "velmora-detect: %s\n",
                   image.empty() ? refused.c_str()
                                 : ("'" + path + "' is too wide for the frame layout").c_str());
      status = kExitFailed;
      continue;
    }
    // The image's pixels in the frame layout: blue, green, red, rows padded to 4 bytes.
    std::vector<uint8_t> frame(FrameBytes(image.cols, image.rows), 0);
    if (frame.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      std::fprintf(stderr,
                   "velmora-detect: '%s' is too large for the detector: %zu bytes, at most 2 GiB\n",
                   path.c_str(), frame.size());
      status = kExitFailed;
      continue;
    }
    image.copyTo(cv::Mat(image.rows, image.cols, CV_8UC3, frame.data(),
                         static_cast<size_t>(FrameStride(image.cols))));
    const std::optional<detection::OneDetection> result = detection::DetectOnce(
        frame.data(), image.cols, image.rows, static_cast<int32_t>(frame.size()), options.settings,
        std::chrono::seconds(60), options.method);
    if (!result) {
      std::fprintf(stderr, "velmora-detect: the detector did not take '%s'\n", path.c_str());
      status = kExitFailed;
      continue;
    }
    std::printf("%s\n", JsonLine(path, *result).c_str());
    std::fflush(stdout);
    if (options.annotate) {
      const std::string out = AnnotatePath(*options.annotate, index, options.images.size());
      DrawBox(image, result->corners);
      if (!cv::imwrite(out, image)) {
        std::fprintf(stderr, "velmora-detect: could not write '%s'\n", out.c_str());
        status = kExitFailed;
      }
    }
  }
  return status;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  try {
    return velmora::Run(argc, argv);
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "velmora-detect: %s\n", exception.what());
    return 1;
  }
}
