// SPDX-License-Identifier: Apache-2.0
// One pull backend (Media Foundation's, DirectShow's) over its fake camera, as the shared pull
// suites (pull_backend_tests.cpp) drive it: cameras described once for every backend, the fake's
// common machinery, and the backend itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_pull_camera.h"
#include "video_device/pull_backend.h"
#include "video_device/video_device.h"

namespace velmora::testing {

// Symbolic links (Media Foundation) and device paths (DirectShow) as Windows spells them for the
// heads of the identifier table.
inline constexpr char16_t kMainLink[] =
    u"\\\\?\\usb#vid_2e53&pid_4c6b&mi_00#7&1b2c3d4&0&0002#"
    u"{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
inline constexpr char16_t kSecondaryLink[] =
    u"\\\\?\\usb#vid_2e53&pid_7d20&mi_00#7&1b2c3d4&0&0000#"
    u"{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
inline constexpr char16_t kMainPath[] =
    u"\\\\?\\usb#vid_2e53&pid_4c6b&mi_00#7&1b2c3d4&0&0002#"
    u"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
inline constexpr char16_t kSecondaryPath[] =
    u"\\\\?\\usb#vid_2e53&pid_7d20&mi_00#7&1b2c3d4&0&0000#"
    u"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";

// The pictures the pull suites' cameras send: kPullWidth × kPullHeight, two colours in BGR order.
inline constexpr int kPullWidth = 64;
inline constexpr int kPullHeight = 48;
inline constexpr uint8_t kPullRed[3] = {20, 30, 220};
inline constexpr uint8_t kPullBlue[3] = {220, 40, 30};

// The two-tone picture (`top` over `bottom`) as a camera's MJPG sample.
std::vector<uint8_t> PullJpeg(const uint8_t top[3], const uint8_t bottom[3], int width = kPullWidth,
                              int height = kPullHeight);

// A type a fake camera offers, as each backend's fake spells it.
struct FakeFormat {
  MediaSubtype subtype;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t fps = 30;      // 0: the device does not say
  int32_t stride = 0;     // Media Foundation's default stride; DirectShow has none
  bool bottomUp = false;  // DirectShow's RGB24 rows; Media Foundation has none
};

// The heads of the identifier table, each a USB camera named "Document Camera".
enum class FakeHead { kMain, kSecondary };

class PullRig {
 public:
  virtual ~PullRig() = default;
  // Adds the head's camera with these types (their index is their position); its display name.
  virtual std::u16string AddCamera(FakeHead head, const std::vector<FakeFormat>& formats) = 0;
  // Where the backend opens the head's camera: never a display name.
  virtual std::u16string LocationOf(FakeHead head) const = 0;
  virtual FakePullCamera& Fake() = 0;
  virtual PullBackend& Backend() = 0;
};

struct PullRigFactory {
  const char* name;
  std::unique_ptr<PullRig> (*make)(PullOptions options);
};

std::unique_ptr<PullRig> MakeMfRig(PullOptions options);
std::unique_ptr<PullRig> MakeDsRig(PullOptions options);

}  // namespace velmora::testing
