// SPDX-License-Identifier: Apache-2.0
// A host as an MSVC toolchain builds it: compiled for the MSVC target, linked by lld-link against
// Velmora.lib alone (no C runtime), Velmora.dll then loaded by Windows at the program's start.
// Each no-op export is called through the import library; photograph is only linked (it would
// open the dialog). The exit status is the sum of their results: 0 when every one gave 0.
#include <velmora/velmora.h>

int32_t start(void) {
  int32_t(VELMORA_CALL* volatile keep)(const char*, int32_t) = &photograph;
  (void)keep;
  return OpenDevice(1, 2) + CloseDevice(3) + getDeviceStatus(4) + getMsg(5, 6, 7, 8) +
         getImageMsg(9, 10, 11, 12) + getDeviceInfo(13, 14);
}
