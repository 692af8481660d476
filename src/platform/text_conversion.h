// SPDX-License-Identifier: Apache-2.0
// Conversions between the library's one wide string type (UTF-16, std::u16string) and the narrow
// strings of the operating system.
//
// The system's narrow code set is the one the environment names for character classification
// (LC_ALL, else LC_CTYPE, else LANG, read as setlocale would read them). It is looked up on every
// call without touching the process locale, so the host's own setlocale choice is never changed.
// The C/POSIX locale (plain ASCII) and a locale that cannot be loaded count as UTF-8, which is what
// file names on Linux almost always are.
//
// Threads: any thread may call every function here. They only read the environment and use an
// iconv descriptor of their own for the length of one call; nothing is shared between calls.
// (Like any reader of the environment they must not race with setenv in another thread.)
#pragma once

#include <string>
#include <string_view>

namespace velmora::platform {

// Narrow text of the system code set to UTF-16. On Linux, bytes that are not text of the code set
// (a Latin-1 name under a UTF-8 locale: a file name on Linux is bytes, whatever the locale says)
// are kept: each ASCII byte as its character and every other byte b as the unpaired surrogate
// U+DC00 + b, which WideToSystemCodePage turns back into b. Empty input, or a failure of any other
// kind, gives an empty string; never throws.
std::u16string SystemCodePageToWide(std::string_view narrow) noexcept;

// UTF-16 to narrow text of the system code set, for file names: the bytes SystemCodePageToWide
// was given come back unchanged (its surrogates for bytes included). A string with a character the
// code set cannot represent (or another unpaired surrogate) is encoded as UTF-8 as a whole
// instead, as WideToUtf8 does, so it still names some file rather than none. Empty only for empty
// input or when memory runs out; never throws.
std::string WideToSystemCodePage(std::u16string_view wide) noexcept;

// UTF-8 to UTF-16; malformed input gives an empty string.
std::u16string Utf8ToWide(std::string_view utf8);

// UTF-16 to UTF-8 for file names and messages. An unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view wide);

// The two system conversions with the code set given explicitly (an iconv name such as "GB18030"
// or "ISO-8859-1"); the functions above pass EnvironmentCodeSet(). UTF-8 and ASCII names, an empty
// name and a name iconv does not know all mean UTF-8. Same results and guarantees as above, except
// that NarrowToWide gives an empty string for input that is not text of the code set (only
// SystemCodePageToWide keeps such bytes); WideToNarrow turns the surrogates for bytes back.
std::u16string NarrowToWide(std::string_view narrow, std::string_view codeSet) noexcept;
std::string WideToNarrow(std::u16string_view wide, std::string_view codeSet) noexcept;

// The code set of the environment's LC_CTYPE locale as nl_langinfo(CODESET) names it, or "UTF-8"
// for an ASCII, UTF-8 or unloadable locale.
std::string EnvironmentCodeSet() noexcept;

}  // namespace velmora::platform
