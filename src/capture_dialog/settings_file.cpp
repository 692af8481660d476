// SPDX-License-Identifier: Apache-2.0
#include "capture_dialog/settings_file.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/thread_annotations.h"

namespace velmora {
namespace {

// The cutting operations on a text of length n: a negative count gives an empty text, a count of n
// or more the whole text.
std::u16string_view LastChars(std::u16string_view text, int64_t count) {
  if (count <= 0) {
    return {};
  }
  if (count >= static_cast<int64_t>(text.size())) {
    return text;
  }
  return text.substr(text.size() - static_cast<size_t>(count));
}

std::u16string_view FirstChars(std::u16string_view text, int64_t count) {
  if (count <= 0) {
    return {};
  }
  if (count >= static_cast<int64_t>(text.size())) {
    return text;
  }
  return text.substr(0, static_cast<size_t>(count));
}

// Position of the first occurrence of `marker`, or -1.
int64_t Find(std::u16string_view text, std::u16string_view marker) {
  const size_t at = text.find(marker);
  return at == std::u16string_view::npos ? -1 : static_cast<int64_t>(at);
}

bool IsWideSpace(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Moves `i` past the white space and the optional sign that may begin a number, as _wtoi and
// _wtof skip them; true when the sign is a minus.
bool SkipSpaceAndSign(std::u16string_view text, size_t& i) {
  while (i < text.size() && IsWideSpace(text[i])) {
    ++i;
  }
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    return text[i++] == u'-';
  }
  return false;
}

Mutex g_directoryMutex;
std::optional<platform::NativePath> g_directoryOverride VELMORA_GUARDED_BY(g_directoryMutex);

}  // namespace

double ReadWideFloat(std::u16string_view text) {
  size_t i = 0;
  const bool negative = SkipSpaceAndSign(text, i);
  // Collect the longest prefix that forms a number, as ASCII for from_chars (which never looks at
  // the locale).
  std::string number;
  size_t digits = 0;
  bool seenNonZero = false;
  int64_t integerDigits = 0;
  int64_t zerosAfterPoint = 0;
  while (i < text.size() && IsDigit(text[i])) {
    if (text[i] != u'0') {
      seenNonZero = true;
    }
    if (seenNonZero) {
      ++integerDigits;
    }
    number.push_back(static_cast<char>(text[i]));
    ++digits;
    ++i;
  }
  if (i < text.size() && text[i] == u'.') {
    number.push_back('.');
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      if (!seenNonZero) {
        if (text[i] == u'0') {
          ++zerosAfterPoint;
        } else {
          seenNonZero = true;
        }
      }
      number.push_back(static_cast<char>(text[i]));
      ++digits;
      ++i;
    }
  }
  if (digits == 0) {
    return 0.0;
  }
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    size_t j = i + 1;
    bool exponentNegative = false;
    if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) {
      exponentNegative = text[j] == u'-';
      ++j;
    }
    if (j < text.size() && IsDigit(text[j])) {
      number.push_back('e');
      if (exponentNegative) {
        number.push_back('-');
      }
      while (j < text.size() && IsDigit(text[j])) {
        if (exponent < 100000) {
          exponent = exponent * 10 + (text[j] - u'0');
        }
        number.push_back(static_cast<char>(text[j]));
        ++j;
      }
      if (exponentNegative) {
        exponent = -exponent;
      }
    }
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                            std::chars_format::general);
  static_cast<void>(end);
  if (error == std::errc::result_out_of_range) {
    // Decimal magnitude of the number: its first non-zero digit stands at 10^leadingPosition.
    const int64_t leadingPosition =
        integerDigits > 0 ? integerDigits - 1 + exponent : exponent - zerosAfterPoint - 1;
    value = leadingPosition > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

int32_t ReadWideInt(std::u16string_view text) {
  size_t i = 0;
  const bool negative = SkipSpaceAndSign(text, i);
  // Accumulate as a magnitude capped just beyond the range, then saturate.
  constexpr int64_t kCap = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  int64_t magnitude = 0;
  while (i < text.size() && IsDigit(text[i])) {
    magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - u'0'), kCap);
    ++i;
  }
  if (negative) {
    return static_cast<int32_t>(-magnitude);  // -kCap is INT32_MIN exactly
  }
  return static_cast<int32_t>(std::min<int64_t>(magnitude, kCap - 1));
}

float RoundToFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Values up to half a unit in the last place above the largest float still round down to it.
  const double limit = kMax + std::ldexp(1.0, 103);
  if (std::isfinite(value) && std::fabs(value) > kMax) {
    const float bound = std::fabs(value) < limit ? std::numeric_limits<float>::max()
                                                 : std::numeric_limits<float>::infinity();
    return value < 0 ? -bound : bound;
  }
  return static_cast<float>(value);
}

void ParseSettingsText(std::u16string_view text, TuningValues& values) {
  // 1. Y: everything after "YOff:"; the text keeps what stood before it.
  int64_t n = static_cast<int64_t>(text.size());
  const int64_t p = Find(text, u"YOff:");
  int64_t k = n - p - 5;
  const std::u16string_view yText = LastChars(text, k);
  text = FirstChars(text, n - k - 5);
  values.shrinkY = RoundToFloat(ReadWideFloat(yText));

  // 2. X: everything after "XOff:" in what is left.
  n = static_cast<int64_t>(text.size());
  const int64_t q = Find(text, u"XOff:");
  k = n - q - 5;
  const std::u16string_view xText = LastChars(text, k);
  text = FirstChars(text, n - k - 5);
  values.shrinkX = RoundToFloat(ReadWideFloat(xText));

  // 3. Threshold: everything after the first ":" of what is left (the whole of it without one).
  n = static_cast<int64_t>(text.size());
  const int64_t j = Find(text, u":");
  k = n - j - 1;
  values.cropThreshold = ReadWideInt(LastChars(text, k));
}

bool LoadSettings(const platform::NativePath& directory, TuningValues& values) {
  // Only a regular file counts as openable: a directory, a FIFO or a device under that name must
  // not block or feed the dialog's start-up.
  const std::optional<std::vector<uint8_t>> bytes = platform::ReadFileHead(
      platform::JoinFileName(directory, kSettingsFileName), kSettingsReadBytes);
  if (!bytes) {
    return false;
  }
  // The bytes land in a zero-filled buffer of 260 wide characters, low byte first; an odd last
  // byte fills the low half of its character.
  std::array<char16_t, kSettingsReadBytes> buffer{};
  for (size_t b = 0; b < bytes->size(); ++b) {
    const auto byte = static_cast<char16_t>((*bytes)[b]);
    buffer[b / 2] = static_cast<char16_t>(buffer[b / 2] | (b % 2 == 0 ? byte : byte << 8));
  }
  const std::u16string_view whole(buffer.data(), buffer.size());
  const std::u16string_view text = whole.substr(0, whole.find(u'\0'));
  ParseSettingsText(text, values);
  // The file is used as it parses; a value that came out 0 (a missing entry or marker, or a file
  // that is not UTF-16LE) is told once, with what was read.
  if (values.cropThreshold == 0 || values.shrinkX == 0.0f || values.shrinkY == 0.0f) {
    const platform::NativePath path = platform::JoinFileName(directory, kSettingsFileName);
    const std::u8string name = path.u8string();
    std::string missing;
    for (const std::u16string_view marker :
         {std::u16string_view(u"XOff:"), std::u16string_view(u"YOff:")}) {
      if (text.find(marker) == std::u16string_view::npos) {
        missing += missing.empty() ? "; no " : " and no ";
        missing += marker[0] == u'X' ? "\"XOff:\"" : "\"YOff:\"";
      }
    }
    Diagnose(std::string(name.begin(), name.end()) + ": read as threshold " +
             std::to_string(values.cropThreshold) + ", XOff " + std::to_string(values.shrinkX) +
             ", YOff " + std::to_string(values.shrinkY) + missing +
             " (a missing entry reads as 0; the file is UTF-16LE text with Threshold:, XOff: and "
             "YOff:)");
  }
  return true;
}

platform::NativePath SettingsDirectory() {
  {
    MutexLock lock(g_directoryMutex);
    if (g_directoryOverride) {
      return *g_directoryOverride;
    }
  }
  return platform::LibraryDirectoryPath();
}

void SetSettingsDirectoryForTesting(std::optional<platform::NativePath> directory) {
  MutexLock lock(g_directoryMutex);
  g_directoryOverride = std::move(directory);
}

}  // namespace velmora
