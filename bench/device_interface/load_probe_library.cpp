// SPDX-License-Identifier: Apache-2.0
// A host as an integrator writes one: it loads libvelmora.so with dlopen and calls photograph. It
// links Qt Widgets only to watch the dialog that the library shows (a host without Qt would load
// the same libraries through the library). It ends when the dialog's preview first shows a camera
// frame (first_frame_report.h).
//   load_probe_library LIBRARY
#include <dlfcn.h>

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>

#include "first_frame_report.h"

namespace {

// Called from the constructor of the application that the library makes.
void WatchTheDialog() {
  QCoreApplication::instance()->installEventFilter(
      new velmora::bench::FirstPaintWatcher("control_1002", /*needsPost=*/true));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_probe_library LIBRARY\n");
    return 2;
  }
  qAddPreRoutine(&WatchTheDialog);
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "load_probe_library: %s\n", dlerror());
    return 2;
  }
  using Photograph = int32_t (*)(const char*, int32_t);
  const auto photograph = reinterpret_cast<Photograph>(dlsym(library, "photograph"));
  if (photograph == nullptr) {
    return 2;
  }
  photograph("/nonexistent-directory/velmora-load-probe.jpg", 0);
  std::printf("no frame\n");  // the dialog ended without showing one
  return 1;
}
