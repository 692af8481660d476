// SPDX-License-Identifier: Apache-2.0
// What every video object promises, whatever camera backend made it, written once: each backend's
// test file instantiates VideoOperateContract with a rig of its own fake (or simulated) device.
//
//   INSTANTIATE_TEST_SUITE_P(V4l2Fake, VideoOperateContract,
//                            ::testing::Values(CameraRigFactory{"V4l2Fake", &MakeV4l2Rig}),
//                            ParamName());
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "camera_test_support.h"
#include "video_device/video_device.h"

namespace velmora::testing {

// One backend with one device, as the contract drives it. The backend's video objects skip
// WarmupFrames() frames after each start before a snapshot may take one, and give a snapshot up
// after the wait the rig was made with.
class CameraRig {
 public:
  virtual ~CameraRig() = default;
  // A new video object of the rig's backend; the backend has not enumerated its devices.
  virtual IVideoOperate* Create() = 0;
  // The device's display name, as the enumerator gives it.
  virtual std::u16string Name() const = 0;
  // A name that spells something of the device (its node or link) but is not a display name.
  virtual std::u16string NotAName() const = 0;
  // The one format the contract starts the device in.
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual MediaSubtype Subtype() const = 0;
  virtual int32_t WarmupFrames() const = 0;
  // From the next start on, the device sends WarmupFrames() warm-up frames that a snapshot must
  // not get, then good frames for ever. Without a call, it sends nothing (a stalled camera).
  virtual void SendFrames() = 0;
  // Whether a snapshot's frame is a good one, not a warm-up frame.
  virtual bool IsGoodFrame(const RecordingListener::Event& event) const = 0;
  // Every resource of the device that a video object took is back (descriptors, mappings,
  // sources), with the failures reported through gtest.
  virtual void ExpectEverythingReturned() const = 0;
};

struct CameraRigFactory {
  const char* name;
  std::unique_ptr<CameraRig> (*make)(std::chrono::milliseconds snapshotWait);
};

class VideoOperateContract : public ::testing::TestWithParam<CameraRigFactory> {
 protected:
  // A rig whose snapshots wait `snapshotWait` at most.
  std::unique_ptr<CameraRig> MakeRig(
      std::chrono::milliseconds snapshotWait = std::chrono::seconds(5)) const {
    return GetParam().make(snapshotWait);
  }
  // A video object of `rig` with `receiver` and `listener` registered, streaming.
  static IVideoOperate* Start(CameraRig& rig, IStreamReciver* receiver, IEventListener* listener);
};

}  // namespace velmora::testing
