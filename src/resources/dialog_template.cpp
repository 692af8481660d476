// SPDX-License-Identifier: Apache-2.0
#include "resources/dialog_template.h"

#include <array>
#include <limits>

namespace velmora::resources {
namespace {

// Listed in tab order, with kCaptureDialog.controls as a view over this array: moving an entry
// changes which button the Tab key reaches next. The array needs static storage because the span
// does not own it.
constexpr std::array<ControlTemplate, 4> kCaptureControls{{
    {.id = IDC_PREVIEW,
     .kind = ControlKind::kStaticText,
     .caption = u"视频预览区",
     .x = 9,
     .y = 4,
     .width = 288,
     .height = 310,
     .border = true,
     .centreText = true},
    {.id = IDC_MAIN_HEAD,
     .kind = ControlKind::kPushButton,
     .caption = u"切换至主头",
     .x = 332,
     .y = 70,
     .width = 95,
     .height = 57,
     .tabStop = true},
    {.id = IDC_SHUTTER,
     .kind = ControlKind::kPushButton,
     .caption = u"拍    照",
     .x = 370,
     .y = 159,
     .width = 145,
     .height = 57,
     .tabStop = true},
    {.id = IDC_SECONDARY_HEAD,
     .kind = ControlKind::kPushButton,
     .caption = u"切换至副头",
     .x = 459,
     .y = 70,
     .width = 93,
     .height = 57,
     .tabStop = true,
     .startsDisabled = true},
}};

// The template's font is 8-point "MS Shell Dlg", whose average character cell is 6 × 13 pixels.
constexpr DialogTemplate kCaptureDialog{
    .id = IDD_CAPTURE_DIALOG,
    .caption = u"Dialog",
    .fontName = u"MS Shell Dlg",
    .fontPoints = 8,
    .baseUnitX = 6,
    .baseUnitY = 13,
    .width = 578,
    .height = 319,
    .closeBox = true,
    .minimiseBox = false,
    .maximiseBox = false,
    .fixedSize = true,
    .controls = kCaptureControls,
};

}  // namespace

// The reference, and the views and span inside it, point at constants that last as long as the
// program, so callers may keep them.
const DialogTemplate& CaptureDialogTemplate() {
  return kCaptureDialog;
}

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
  if (denominator == 0) {
    return -1;
  }
  // Two 32-bit factors give at most 2^62 in magnitude, so the 64-bit product cannot overflow.
  const int64_t product = static_cast<int64_t>(number) * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  // Subtracting from zero in unsigned arithmetic takes the magnitude without a signed negation
  // that could overflow.
  const uint64_t magnitude =
      product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
  const uint64_t divisor = denominator < 0
                               ? 0 - static_cast<uint64_t>(static_cast<int64_t>(denominator))
                               : static_cast<uint64_t>(denominator);
  // Half the divisor is added to the magnitude, and the sign returns afterwards, so halves move
  // away from zero: 9 × 6 / 4 is 13.5, computed as (54 + 2) / 4 = 14, and -9 gives -14.
  const uint64_t rounded = (magnitude + divisor / 2) / divisor;
  // The limit applies to the magnitude, so a result of exactly -2^31 also returns -1.
  if (rounded > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return -1;
  }
  const auto value = static_cast<int32_t>(rounded);
  return negative ? -value : value;
}

int32_t DialogUnitsToPixelsX(const DialogTemplate& dialog, int32_t units) {
  return MulDiv(units, dialog.baseUnitX, 4);
}

int32_t DialogUnitsToPixelsY(const DialogTemplate& dialog, int32_t units) {
  return MulDiv(units, dialog.baseUnitY, 8);
}

// Position and size are rounded separately, so left + width can differ from the converted right
// edge. For IDC_SECONDARY_HEAD, 459 becomes 689 and 93 becomes 140, ending at 829, while 552 units
// convert to 828.
PixelRect ControlPixelRect(const DialogTemplate& dialog, const ControlTemplate& control) {
  return PixelRect{DialogUnitsToPixelsX(dialog, control.x), DialogUnitsToPixelsY(dialog, control.y),
                   DialogUnitsToPixelsX(dialog, control.width),
                   DialogUnitsToPixelsY(dialog, control.height)};
}

std::u16string FormatMessageText(std::u16string_view format, int32_t value) {
  const std::string digits = std::to_string(value);
  // std::to_string yields only ASCII digits and a minus sign, so widening each char gives valid
  // UTF-16.
  const std::u16string number(digits.begin(), digits.end());
  std::u16string text(format);
  const size_t at = text.find(u"%d");
  if (at != std::u16string::npos) {
    text.replace(at, 2, number);
  }
  return text;
}

}  // namespace velmora::resources
