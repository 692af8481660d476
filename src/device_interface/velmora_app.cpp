// SPDX-License-Identifier: Apache-2.0
#include "device_interface/velmora_app.h"

namespace velmora {

CVelmoraApp::CVelmoraApp() {
  static_cast<void>(InitInstance());
}

CVelmoraApp::~CVelmoraApp() {
  // m_guiApplication still exists here, since members are destroyed only after the destructor's
  // body.
  static_cast<void>(ExitInstance());
}

bool CVelmoraApp::InitInstance() {
  return true;
}

int CVelmoraApp::ExitInstance() {
  return 0;
}

bool CVelmoraApp::ProvideGuiApplication() {
  // Asked anew on each run; on false PhotographCall skips DoModal.
  return m_guiApplication.Ensure();
}

}  // namespace velmora
