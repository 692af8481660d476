// SPDX-License-Identifier: Apache-2.0
// Text conversion on Windows. The system's narrow code set is the ANSI code page (GetACP), the one
// MultiByteToWideChar and WideCharToMultiByte take as CP_ACP; it is named "CP<number>". An ANSI
// code page of UTF-8 (65001) is named and served as UTF-8.
//
// Explicit code sets are taken by their iconv names and mapped to the Windows code page of the same
// text: "CP<number>" and "WINDOWS-<number>" name that code page; GB18030 is 54936, GBK, GB2312 and
// EUC-CN are 936, BIG5 950, SHIFT_JIS 932, EUC-JP 20932, EUC-KR 949, ISO-8859-<n> 28590 + n (n up
// to 15), KOI8-R 20866 and KOI8-U 21866. GB2312 and EUC-CN read as 936, a superset; GB18030
// reads as 936 where the system lacks code page 54936. A name outside
// this list, like a name iconv does not know on Linux, means UTF-8.
//
// The UTF-8 conversions are the same code as on Linux, so both systems give the same results for
// malformed input (MultiByteToWideChar's CP_UTF8 differs in which forms it rejects).
//
// Threads: any thread may call every function here; nothing is shared between calls.
#include "platform/text_conversion.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace velmora::platform {
namespace {

constexpr UINT kUtf8CodePage = CP_UTF8;

// Upper case without '-' and '_': "iso_8859-1" and "ISO-8859-1" look the same.
std::string Folded(std::string_view codeSet) {
  std::string folded;
  for (const char c : codeSet) {
    if (c != '-' && c != '_') {
      folded.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
  }
  return folded;
}

// The decimal number `digits` spells, or 0 when it is not one (or out of a code page's range).
UINT CodePageNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) {
    return 0;
  }
  UINT number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return 0;
    }
    number = number * 10 + static_cast<UINT>(c - '0');
  }
  return number <= 65535 ? number : 0;
}

// The code page of an iconv code set name; kUtf8CodePage for UTF-8, ASCII, no name and unknown
// names.
UINT CodePageOfCodeSet(std::string_view codeSet) {
  const std::string name = Folded(codeSet);
  struct Named {
    const char* name;
    UINT codePage;
  };
  static constexpr Named kNamed[] = {
      {"GB18030", 54936}, {"GBK", 936},      {"GB2312", 936},  {"EUCCN", 936},
      {"BIG5", 950},      {"SHIFTJIS", 932}, {"SJIS", 932},    {"EUCJP", 20932},
      {"EUCKR", 949},     {"KOI8R", 20866},  {"KOI8U", 21866},
  };
  for (const Named& named : kNamed) {
    if (name == named.name) {
      // Without GB18030's own tables (Wine 8 has none), its two-byte part: text of code page 936
      // converts the same, and the four-byte forms are refused as invalid.
      return named.codePage == 54936 && !::IsValidCodePage(54936) ? 936 : named.codePage;
    }
  }
  UINT number = 0;
  if (name.rfind("CP", 0) == 0) {
    number = CodePageNumber(std::string_view(name).substr(2));
  } else if (name.rfind("WINDOWS", 0) == 0) {
    number = CodePageNumber(std::string_view(name).substr(7));
  } else if (name.rfind("ISO8859", 0) == 0) {
    const UINT part = CodePageNumber(std::string_view(name).substr(7));
    number = part >= 1 && part <= 15 ? 28590 + part : 0;
  }
  // 20127 is US-ASCII, a subset of UTF-8; a number the system has no tables for counts as unknown.
  if (number == 0 || number == 20127 || !::IsValidCodePage(number)) {
    return kUtf8CodePage;
  }
  return number;
}

// The ANSI code page: the process's, which follows the system locale (under Wine, LANG).
UINT AnsiCodePage() {
  return ::GetACP();
}

bool HasUnpairedSurrogate(std::u16string_view wide) {
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = wide[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// Narrow text of `codePage` to UTF-16; empty for input that is not valid text of it.
std::u16string FromCodePage(std::string_view narrow, UINT codePage) {
  if (narrow.empty()) {
    return {};
  }
  if (codePage == kUtf8CodePage) {
    return Utf8ToWide(narrow);
  }
  if (narrow.size() > INT32_MAX) {
    return {};
  }
  const int inputLength = static_cast<int>(narrow.size());
  const int length =
      ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow.data(), inputLength, nullptr, 0);
  if (length <= 0) {
    return {};
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow.data(), inputLength, wide.data(),
                            length) != length) {
    return {};
  }
  return std::u16string(wide.begin(), wide.end());
}

// UTF-16 to narrow text of `codePage`; a string with a character the code page cannot hold, or
// with an unpaired surrogate, is UTF-8 as a whole instead.
std::string ToCodePage(std::u16string_view wide, UINT codePage) {
  if (wide.empty()) {
    return {};
  }
  if (codePage == kUtf8CodePage || HasUnpairedSurrogate(wide) || wide.size() > INT32_MAX) {
    return WideToUtf8(wide);
  }
  const std::wstring input(wide.begin(), wide.end());
  const int inputLength = static_cast<int>(input.size());
  // GB18030 holds every character and takes no "default character used" report; the other code
  // pages report a character they had to replace, and best-fit look-alikes are refused.
  const bool reportsDefault = codePage != 54936;
  const DWORD flags = reportsDefault ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultReport = reportsDefault ? &usedDefault : nullptr;
  const int length = ::WideCharToMultiByte(codePage, flags, input.data(), inputLength, nullptr, 0,
                                           nullptr, usedDefaultReport);
  if (length <= 0 || usedDefault) {
    return WideToUtf8(wide);
  }
  std::string narrow(static_cast<size_t>(length), '\0');
  if (::WideCharToMultiByte(codePage, flags, input.data(), inputLength, narrow.data(), length,
                            nullptr, usedDefaultReport) != length ||
      usedDefault) {
    return WideToUtf8(wide);
  }
  return narrow;
}

}  // namespace

std::u16string SystemCodePageToWide(std::string_view narrow) noexcept {
  try {
    return FromCodePage(narrow, AnsiCodePage());
  } catch (...) {
    return {};
  }
}

std::string WideToSystemCodePage(std::u16string_view wide) noexcept {
  try {
    return ToCodePage(wide, AnsiCodePage());
  } catch (...) {
    return {};
  }
}

std::u16string NarrowToWide(std::string_view narrow, std::string_view codeSet) noexcept {
  try {
    return FromCodePage(narrow, CodePageOfCodeSet(codeSet));
  } catch (...) {
    return {};
  }
}

std::string WideToNarrow(std::u16string_view wide, std::string_view codeSet) noexcept {
  try {
    return ToCodePage(wide, CodePageOfCodeSet(codeSet));
  } catch (...) {
    return {};
  }
}

std::string EnvironmentCodeSet() noexcept {
  try {
    const UINT codePage = AnsiCodePage();
    return codePage == kUtf8CodePage ? std::string("UTF-8") : "CP" + std::to_string(codePage);
  } catch (...) {
    return "UTF-8";  // fits the string's own buffer: no allocation to fail
  }
}

}  // namespace velmora::platform
