// The library's C exports. Only photograph does work; the others accept their arguments and return
// 0. No exception or error crosses this boundary: every function returns 0 on every path.
#include "velmora/velmora.h"

extern "C" {

VELMORA_API int32_t VELMORA_CALL OpenDevice(int32_t /*reserved1*/, int32_t /*reserved2*/) {
  return 0;
}

VELMORA_API int32_t VELMORA_CALL CloseDevice(int32_t /*reserved*/) {
  return 0;
}

VELMORA_API int32_t VELMORA_CALL getDeviceStatus(int32_t reserved) {
  return CloseDevice(reserved);
}

VELMORA_API int32_t VELMORA_CALL getMsg(int32_t /*reserved1*/, int32_t /*reserved2*/,
                                        int32_t /*reserved3*/, int32_t /*reserved4*/) {
  return 0;
}

VELMORA_API int32_t VELMORA_CALL getImageMsg(int32_t reserved1, int32_t reserved2,
                                             int32_t reserved3, int32_t reserved4) {
  return getMsg(reserved1, reserved2, reserved3, reserved4);
}

VELMORA_API int32_t VELMORA_CALL getDeviceInfo(int32_t /*reserved1*/, int32_t /*reserved2*/) {
  return 0;
}

}  // extern "C"
