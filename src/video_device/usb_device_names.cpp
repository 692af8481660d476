// SPDX-License-Identifier: Apache-2.0
#include "video_device/usb_device_names.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace velmora {
namespace {

// Builds camera display names from device paths and keeps the names in a list distinct.
// CameraDisplayName puts what UsbIdentifiersOfLink finds in the path before the friendly name,
// while MakeDisplayNamesUnique works separately, in place on a whole list. Character tests use
// plain ASCII ranges, so the locale has no influence.
bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

char16_t ToUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Whether `text` continues at `at` with `key` (ASCII, lower case), in either case.
bool MatchesAt(std::u16string_view text, size_t at, std::u16string_view key) {
  if (at + key.size() > text.size()) {
    return false;
  }
  for (size_t i = 0; i < key.size(); ++i) {
    const char16_t c = text[at + i];
    const char16_t lower = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    if (lower != key[i]) {
      return false;
    }
  }
  return true;
}

// The four hexadecimal digits at `at`, upper-cased, when exactly four stand there.
std::optional<std::u16string> FourHexDigitsAt(std::u16string_view text, size_t at) {
  if (at + 4 > text.size()) {
    return std::nullopt;
  }
  std::u16string digits;
  for (size_t i = at; i < at + 4; ++i) {
    if (!IsHexDigit(text[i])) {
      return std::nullopt;
    }
    digits.push_back(ToUpper(text[i]));
  }
  // A fifth hexadecimal digit means a longer number, so "vid_2e53a" gives nothing; in
  // "vid_2e53&pid_4c6b" the & ends the run and 2E53 is accepted.
  if (at + 4 < text.size() && IsHexDigit(text[at + 4])) {
    return std::nullopt;
  }
  return digits;
}

}  // namespace

std::u16string UsbIdentifiersOfLink(std::u16string_view symbolicLink) {
  constexpr std::u16string_view kVendor = u"vid_";
  constexpr std::u16string_view kProduct = u"&pid_";
  for (size_t at = 0; at < symbolicLink.size(); ++at) {
    if (!MatchesAt(symbolicLink, at, kVendor)) {
      continue;
    }
    const size_t vendorAt = at + kVendor.size();
    const auto vendor = FourHexDigitsAt(symbolicLink, vendorAt);
    if (!vendor || !MatchesAt(symbolicLink, vendorAt + 4, kProduct)) {
      // A failed match moves the search on by one character, so a malformed "vid_" does not hide a
      // complete pair later in the path.
      continue;
    }
    const auto product = FourHexDigitsAt(symbolicLink, vendorAt + 4 + kProduct.size());
    if (product) {
      return u"VID_" + *vendor + u"&PID_" + *product;
    }
  }
  return {};
}

std::u16string CameraDisplayName(std::u16string_view devicePath, std::u16string_view friendlyName) {
  std::u16string name = UsbIdentifiersOfLink(devicePath);
  if (!name.empty()) {
    name += u' ';
  }
  name += friendlyName.empty() ? std::u16string_view(u"Camera") : friendlyName;
  return name;
}

void MakeDisplayNamesUnique(std::vector<std::u16string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    const auto earlier = names.begin() + static_cast<std::ptrdiff_t>(i);
    std::u16string unique = names[i];
    // Only the names before i are searched; they are already final, so the first holder keeps its
    // name. With "Cam (2)", "Cam", "Cam" the third finds " (2)" taken and becomes "Cam (3)".
    for (int copy = 2; std::find(names.begin(), earlier, unique) != earlier; ++copy) {
      std::u16string number;
      // Digits come out lowest first, so each goes in at the front: 12 gives "2", then "12".
      for (int n = copy; n > 0; n /= 10) {
        number.insert(number.begin(), static_cast<char16_t>(u'0' + n % 10));
      }
      unique = names[i] + u" (" + number + u")";
    }
    names[i] = std::move(unique);
  }
}

}  // namespace velmora
