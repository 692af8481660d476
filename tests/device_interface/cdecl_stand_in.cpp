// SPDX-License-Identifier: Apache-2.0
// A stand-in for Velmora.dll with the same seven export names, each built __cdecl on purpose: the
// calling-convention check of dll_host_tests must find every one of them wrong.
#include <cstdint>

extern "C" {
int32_t __cdecl OpenDevice(int32_t, int32_t) {
  return 0;
}
int32_t __cdecl CloseDevice(int32_t) {
  return 0;
}
int32_t __cdecl photograph(const char*, int32_t) {
  return 0;
}
int32_t __cdecl getMsg(int32_t, int32_t, int32_t, int32_t) {
  return 0;
}
int32_t __cdecl getDeviceInfo(int32_t, int32_t) {
  return 0;
}
}
