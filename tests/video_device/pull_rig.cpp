// SPDX-License-Identifier: Apache-2.0
#include "pull_rig.h"

#include "fake_ds_camera.h"
#include "fake_mf_camera.h"
#include "jpeg_payloads.h"
#include "video_device/directshow/ds_backend.h"
#include "video_device/media_foundation/mf_backend.h"

namespace velmora::testing {
namespace {

// Spelled out here, not asked of the backend: the identifiers are those in the head's link and
// path constants, in upper case, so the two must change together.
std::u16string DisplayNameOf(FakeHead head) {
  return head == FakeHead::kMain ? u"VID_2E53&PID_4C6B Document Camera"
                                 : u"VID_2E53&PID_7D20 Document Camera";
}

// A backend's fake camera: how a head's camera is described and where it is opened.
struct MfCameras {
  using Fake = FakeMfSystem;
  using Backend = MfBackend;
  static std::u16string LocationOf(FakeHead head) {
    return head == FakeHead::kMain ? kMainLink : kSecondaryLink;
  }
  // Keeps the order of `formats`, so a format's index is also its position in `types`. `bottomUp`
  // is not passed on.
  static FakeMfCamera CameraOf(FakeHead head, const std::vector<FakeFormat>& formats) {
    FakeMfCamera camera{LocationOf(head), u"Document Camera", {}};
    for (const FakeFormat& f : formats) {
      camera.types.push_back(FakeType(f.subtype, f.width, f.height, f.fps, f.stride));
    }
    return camera;
  }
};

struct DsCameras {
  using Fake = FakeDsSystem;
  using Backend = DsBackend;
  // A moniker name.
  static std::u16string LocationOf(FakeHead head) {
    return head == FakeHead::kMain ? u"@device:pnp:main" : u"@device:pnp:secondary";
  }
  // The identifiers appear only in the device path, not in the moniker name or the friendly name,
  // which is the same for both heads. `stride` is not passed on.
  static FakeDsCamera CameraOf(FakeHead head, const std::vector<FakeFormat>& formats) {
    FakeDsCamera camera{LocationOf(head),
                        head == FakeHead::kMain ? kMainPath : kSecondaryPath,
                        u"Document Camera",
                        {}};
    for (const FakeFormat& f : formats) {
      camera.types.push_back(FakeDsType(f.subtype, f.width, f.height, f.fps, f.bottomUp));
    }
    return camera;
  }
};

// `Cameras` supplies the `Fake` and `Backend` types and the static `LocationOf` and `CameraOf`;
// nothing else here depends on the backend.
template <typename Cameras>
class Rig final : public PullRig {
 public:
  explicit Rig(PullOptions options) : m_backend(m_fake, options) {}
  std::u16string AddCamera(FakeHead head, const std::vector<FakeFormat>& formats) override {
    m_fake.AddCamera(Cameras::CameraOf(head, formats));
    return DisplayNameOf(head);
  }
  std::u16string LocationOf(FakeHead head) const override { return Cameras::LocationOf(head); }
  FakePullCamera& Fake() override { return m_fake; }
  PullBackend& Backend() override { return m_backend; }

 private:
  // Must stay declared before `m_backend`, which is constructed from it: members are built in this
  // order and destroyed in reverse, so the fake outlives the backend.
  typename Cameras::Fake m_fake;
  typename Cameras::Backend m_backend;
};

}  // namespace

// The `[3]` is not enforced, as both arrays decay to pointers: callers must pass at least three
// bytes, in BGR order.
std::vector<uint8_t> PullJpeg(const uint8_t top[3], const uint8_t bottom[3], int width,
                              int height) {
  return EncodeJpeg(TwoToneBgr(width, height, top, bottom), width, height);
}

std::unique_ptr<PullRig> MakeMfRig(PullOptions options) {
  return std::make_unique<Rig<MfCameras>>(options);
}

std::unique_ptr<PullRig> MakeDsRig(PullOptions options) {
  return std::make_unique<Rig<DsCameras>>(options);
}

}  // namespace velmora::testing
