// SPDX-License-Identifier: Apache-2.0
#include "fake_mf_camera.h"

namespace velmora::testing {

// States the frame rate as fps over 1; AddCamera later replaces the leading index 0.
MfMediaType FakeType(const MediaSubtype& subtype, int32_t width, int32_t height, uint32_t fps,
                     int32_t stride) {
  return {0, subtype, width, height, stride, fps, 1};
}

}  // namespace velmora::testing
