// SPDX-License-Identifier: Apache-2.0
// The settings file TarvoCFG.info next to the library: the auto-crop threshold and the two shrink
// fractions of the edge detection, read at every dialog start and never written.
//
// The file is UTF-16LE text; only its first 260 bytes count. Each value follows its marker:
//   the threshold after the first ":", then "XOff:" and "YOff:". Numbers are read as the C
//   runtime's _wtoi and _wtof read them, whatever the process locale says.
// All functions run on the dialog's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/module_directory.h"

namespace velmora {

inline constexpr char16_t kSettingsFileName[] = u"TarvoCFG.info";
// Bytes of the file that are read; whatever follows is ignored.
inline constexpr size_t kSettingsReadBytes = 260;

// The values the file presets. Fields are written in the order shrinkY, shrinkX, cropThreshold.
struct TuningValues {
  int32_t cropThreshold = 0;
  float shrinkX = 0.0f;
  float shrinkY = 0.0f;
};

// Parses a settings text (already cut at its first zero character) into `values`, with the three
// cuts: everything after "YOff:" is the Y number, what stands before it is searched for "XOff:",
// and what stands before that is read after its first ":". A missing marker leaves the cut as it
// falls (see the .cpp); nothing is rejected.
void ParseSettingsText(std::u16string_view text, TuningValues& values);

// Reads TarvoCFG.info in `directory` (as the system names it, see platform/module_directory.h)
// into `values`. False when the file cannot be opened for reading (missing, not a regular file, no
// permission, or an empty directory name); `values` is then untouched.
bool LoadSettings(const platform::NativePath& directory, TuningValues& values);

// The directory LoadSettings reads from in a dialog run: the library file's own directory, or the
// directory installed by SetSettingsDirectoryForTesting.
platform::NativePath SettingsDirectory();

// Test seam: while set, SettingsDirectory() returns `directory`. Set only while no run is under
// way.
void SetSettingsDirectoryForTesting(std::optional<platform::NativePath> directory);

// _wtof: leading white space, optional sign, digits with an optional decimal point, an optional
// exponent; stops at the first character that cannot continue the number; 0 when there is none.
// Overflow gives ±infinity, underflow ±0 or a subnormal, as strtod does.
double ReadWideFloat(std::u16string_view text);

// _wtoi: leading white space, optional sign, decimal digits; 0 when there are none. A value outside
// the 32-bit range saturates at its bound.
int32_t ReadWideInt(std::u16string_view text);

// A double stored in single precision with round-to-nearest, finite values beyond the float range
// becoming infinities (a plain conversion of those is undefined).
float RoundToFloat(double value);

}  // namespace velmora
