// The library's C exports. Only photograph does work; the others accept their arguments and return
// 0. No exception or error crosses this boundary: every function returns 0 on every path.
//
// Objects that live while the library is loaded: the one capture dialog object below, made when
// the library is loaded and destroyed when it is unloaded (its detector joins any worker then).
// The UI toolkit's application object is made on first use by the dialog (CMainForm::DoModal).
#include <atomic>
#include <string_view>

#include "capture_dialog/main_form.h"
#include "platform/text_conversion.h"
#include "velmora/velmora.h"

namespace {

velmora::CMainForm g_mainForm;

// Set while a photograph call runs. The host must not start a second capture before the first has
// returned; one that does gets 0 at once instead of sharing the dialog object.
std::atomic<bool> g_captureRunning{false};

}  // namespace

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

VELMORA_API int32_t VELMORA_CALL photograph(const char* path, int32_t /*reserved*/) {
  if (g_captureRunning.exchange(true)) {
    return 0;
  }
  try {
    g_mainForm.m_outputPath =
        velmora::platform::SystemCodePageToWide(path != nullptr ? std::string_view(path) : "");
    g_mainForm.DoModal();
  } catch (...) {
    // Nothing reaches the host: it learns of success only by finding the file.
  }
  g_captureRunning.store(false);
  return 0;
}

}  // extern "C"
