// SPDX-License-Identifier: Apache-2.0
#include "platform/text_conversion.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>

namespace velmora::platform {
namespace {

constexpr const char* kUtf16 = "UTF-16LE";  // byte order fixed here, independent of the host's

// UTF-8 itself, ASCII (a subset of it) and no name at all are served by the UTF-8 code.
bool MeansUtf8(std::string_view codeSet) {
  std::string folded;
  for (const char c : codeSet) {
    if (c != '-' && c != '_') {
      folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return folded.empty() || folded == "utf8" || folded == "ansix3.41968" || folded == "ascii" ||
         folded == "usascii";
}

// One iconv conversion descriptor, closed on every path.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : m_cd(::iconv_open(to.c_str(), from.c_str())) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (Valid()) {
      ::iconv_close(m_cd);
    }
  }

  bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `input`, including the return to the initial shift state a stateful code set
  // needs at the end. False for invalid or incomplete input and, with `exact`, when iconv had to
  // substitute a character it could not represent.
  bool Run(std::string& input, std::string& output, bool exact) {
    char* in = input.data();
    size_t inLeft = input.size();
    output.resize(input.size() * 2 + 16);
    size_t done = 0;
    bool flushing = false;
    for (;;) {
      char* out = output.data() + done;
      size_t outLeft = output.size() - done;
      const size_t result = flushing ? ::iconv(m_cd, nullptr, nullptr, &out, &outLeft)
                                     : ::iconv(m_cd, &in, &inLeft, &out, &outLeft);
      done = output.size() - outLeft;
      if (result == static_cast<size_t>(-1)) {
        if (errno != E2BIG) {
          return false;  // EILSEQ or EINVAL: the input is not text of that code set
        }
        output.resize(output.size() * 2);
        continue;
      }
      if (exact && result != 0) {
        return false;
      }
      if (flushing) {
        break;
      }
      flushing = true;
    }
    output.resize(done);
    return true;
  }

 private:
  iconv_t m_cd;
};

// The environment's LC_CTYPE locale, loaded on its own so the process locale stays as it is.
class EnvironmentLocale {
 public:
  EnvironmentLocale() : m_locale(::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {}
  EnvironmentLocale(const EnvironmentLocale&) = delete;
  EnvironmentLocale& operator=(const EnvironmentLocale&) = delete;
  ~EnvironmentLocale() {
    if (m_locale != static_cast<locale_t>(0)) {
      ::freelocale(m_locale);
    }
  }

  // Empty when the locale the environment names is not installed or is malformed.
  std::string CodeSet() const {
    if (m_locale == static_cast<locale_t>(0)) {
      return {};
    }
    const char* name = ::nl_langinfo_l(CODESET, m_locale);
    return name != nullptr ? std::string(name) : std::string();
  }

 private:
  locale_t m_locale;
};

// A byte that is not text of the code set, carried through UTF-16 as an unpaired low surrogate
// U+DC80..U+DCFF (no conversion of text makes one), so that it comes back as the same byte.
constexpr char16_t kEscapedByteBase = 0xDC00;

bool IsEscapedByte(std::u16string_view wide, size_t i) {
  const char16_t unit = wide[i];
  const bool pairedWithHigh = i > 0 && wide[i - 1] >= 0xD800 && wide[i - 1] <= 0xDBFF;
  return unit >= 0xDC80 && unit <= 0xDCFF && !pairedWithHigh;
}

std::u16string EscapeBytes(std::string_view narrow) {
  std::u16string wide;
  wide.reserve(narrow.size());
  for (const char c : narrow) {
    const auto byte = static_cast<uint8_t>(c);
    wide.push_back(byte < 0x80 ? char16_t{byte} : static_cast<char16_t>(kEscapedByteBase + byte));
  }
  return wide;
}

std::string WideToNarrowText(std::u16string_view wide, std::string_view codeSet);

}  // namespace

std::string EnvironmentCodeSet() noexcept {
  try {
    std::string codeSet = EnvironmentLocale().CodeSet();
    return MeansUtf8(codeSet) ? std::string("UTF-8") : codeSet;
  } catch (...) {
    return "UTF-8";  // fits the string's own buffer: no allocation to fail
  }
}

std::u16string NarrowToWide(std::string_view narrow, std::string_view codeSet) noexcept {
  try {
    if (narrow.empty()) {
      return {};
    }
    if (MeansUtf8(codeSet)) {
      return Utf8ToWide(narrow);
    }
    Converter converter(kUtf16, std::string(codeSet));
    if (!converter.Valid()) {
      return Utf8ToWide(narrow);  // a code set iconv does not know: treat the bytes as UTF-8
    }
    std::string input(narrow);
    std::string bytes;
    if (!converter.Run(input, bytes, false) || bytes.size() % 2 != 0) {
      return {};
    }
    std::u16string wide(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return wide;
  } catch (...) {
    return {};
  }
}

std::string WideToNarrow(std::u16string_view wide, std::string_view codeSet) noexcept {
  try {
    std::string narrow;
    size_t start = 0;
    for (size_t i = 0; i <= wide.size(); ++i) {
      if (i < wide.size() && !IsEscapedByte(wide, i)) {
        continue;
      }
      if (i > start) {
        const std::string text = WideToNarrowText(wide.substr(start, i - start), codeSet);
        if (text.empty()) {
          return {};
        }
        narrow += text;
      }
      if (i < wide.size()) {
        narrow.push_back(static_cast<char>(wide[i] - kEscapedByteBase));
      }
      start = i + 1;
    }
    return narrow;
  } catch (...) {
    return {};
  }
}

namespace {

std::string WideToNarrowText(std::u16string_view wide, std::string_view codeSet) {
  try {
    if (wide.empty()) {
      return {};
    }
    if (MeansUtf8(codeSet)) {
      return WideToUtf8(wide);
    }
    Converter converter(std::string(codeSet), kUtf16);
    if (!converter.Valid()) {
      return WideToUtf8(wide);
    }
    std::string input(wide.size() * 2, '\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      input[2 * i] = static_cast<char>(wide[i] & 0xFF);
      input[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    std::string narrow;
    if (!converter.Run(input, narrow, true)) {
      // Not representable in this code set: UTF-8 for the whole string rather than a mix.
      return WideToUtf8(wide);
    }
    return narrow;
  } catch (...) {
    return {};
  }
}

}  // namespace

std::u16string SystemCodePageToWide(std::string_view narrow) noexcept {
  try {
    if (narrow.empty()) {
      return {};
    }
    std::u16string wide = NarrowToWide(narrow, EnvironmentCodeSet());
    return wide.empty() ? EscapeBytes(narrow) : wide;
  } catch (...) {
    return {};
  }
}

std::string WideToSystemCodePage(std::u16string_view wide) noexcept {
  if (wide.empty()) {
    return {};
  }
  return WideToNarrow(wide, EnvironmentCodeSet());
}

}  // namespace velmora::platform
