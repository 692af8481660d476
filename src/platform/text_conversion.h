// Conversions between the library's one wide string type (UTF-16, std::u16string) and the narrow
// strings of the operating system. On Linux the system's narrow code page is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace velmora::platform {

// Narrow text of the system code page to UTF-16. Malformed input gives an empty string, as a
// failed code-page conversion does.
std::u16string SystemCodePageToWide(std::string_view narrow);

// UTF-8 to UTF-16; malformed input gives an empty string.
std::u16string Utf8ToWide(std::string_view utf8);

// UTF-16 to UTF-8 for file names and messages. An unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view wide);

}  // namespace velmora::platform
