// SPDX-License-Identifier: Apache-2.0
#include "fake_ds_camera.h"

namespace velmora::testing {

// Integer division gives the frame time, so 30 fps becomes 333'333, and 0 fps stays 0.
DsMediaType FakeDsType(const MediaSubtype& subtype, int32_t width, int32_t height, uint32_t fps,
                       bool bottomUp) {
  return {0, subtype, width, height, bottomUp, fps == 0 ? 0 : 10'000'000 / fps};
}

}  // namespace velmora::testing
