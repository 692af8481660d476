// SPDX-License-Identifier: Apache-2.0
// The capture dialog as data: template 2000 with its four controls, the dialog-unit conversion and
// the fixed texts the dialog shows. The toolkit layer (src/ui/<toolkit>/dialog) builds its window
// from this.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::resources {

inline constexpr int32_t IDD_CAPTURE_DIALOG = 2000;
inline constexpr int32_t IDC_MAIN_HEAD = 1000;
inline constexpr int32_t IDC_SHUTTER = 1001;
inline constexpr int32_t IDC_PREVIEW = 1002;
inline constexpr int32_t IDC_SECONDARY_HEAD = 1003;

enum class ControlKind {
  kStaticText,  // a static control; drawn by its owner when it shows the preview
  kPushButton,
};

// One control; position and size in dialog units.
struct ControlTemplate {
  int32_t id = 0;
  ControlKind kind = ControlKind::kStaticText;
  std::u16string_view caption;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool tabStop = false;
  bool border = false;      // a 1-pixel frame around the client area
  bool centreText = false;  // caption centred both ways
  bool startsDisabled = false;
  bool defaultButton = false;
};

struct DialogTemplate {
  int32_t id = 0;
  std::u16string_view caption;
  std::u16string_view fontName;
  int32_t fontPoints = 0;
  // Dialog units per average character of the template's font: 4 horizontal units make one
  // base unit of baseUnitX pixels, 8 vertical units one of baseUnitY pixels.
  int32_t baseUnitX = 0;
  int32_t baseUnitY = 0;
  int32_t width = 0;  // client area, dialog units
  int32_t height = 0;
  bool closeBox = false;
  bool minimiseBox = false;
  bool maximiseBox = false;
  bool fixedSize = false;
  std::span<const ControlTemplate> controls;  // in tab order
};

// Template 2000, the capture dialog.
const DialogTemplate& CaptureDialogTemplate();

// number × numerator / denominator rounded to the nearest integer, halves away from zero, computed
// without intermediate overflow; -1 when the denominator is 0 or the result does not fit.
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);

// Dialog units to pixels with the template's base units.
int32_t DialogUnitsToPixelsX(const DialogTemplate& dialog, int32_t units);
int32_t DialogUnitsToPixelsY(const DialogTemplate& dialog, int32_t units);

// Pixel rectangle of a control inside the dialog's client area.
struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};
PixelRect ControlPixelRect(const DialogTemplate& dialog, const ControlTemplate& control);

// The keyboard-tuning messages; "%d" stands for the number.
inline constexpr std::u16string_view kShrinkXMessage = u"边缘检测区域收缩 - X轴：%d";
inline constexpr std::u16string_view kShrinkYMessage = u"边缘检测区域收缩 - Y轴：%d";
inline constexpr std::u16string_view kThresholdMessage = u"自动裁切阈值：%d";
inline constexpr std::u16string_view kPercentSuffix = u"%";
// Hands-free capture's count, with the milliseconds left: "keep the document still; automatic
// picture in %d ms".
inline constexpr std::u16string_view kAutoCaptureMessage = u"保持文档静止，自动拍照倒计时：%d毫秒";

// `format` with its first "%d" replaced by the decimal value.
std::u16string FormatMessageText(std::u16string_view format, int32_t value);

}  // namespace velmora::resources
