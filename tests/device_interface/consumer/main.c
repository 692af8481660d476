// SPDX-License-Identifier: Apache-2.0
/* A C host that links the installed library and calls the exports that do no work. */
#include <velmora/velmora.h>

int main(void) {
  return OpenDevice(0, 0) | CloseDevice(0) | getDeviceStatus(0) | getMsg(0, 0, 0, 0) |
         getImageMsg(0, 0, 0, 0) | getDeviceInfo(0, 0);
}
