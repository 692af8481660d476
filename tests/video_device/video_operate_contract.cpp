// SPDX-License-Identifier: Apache-2.0
// The contract's cases; the backends' test files instantiate them.
#include "video_operate_contract.h"

#include <atomic>

namespace velmora::testing {

IVideoOperate* VideoOperateContract::Start(CameraRig& rig, IStreamReciver* receiver,
                                           IEventListener* listener) {
  IVideoOperate* video = rig.Create();
  EXPECT_NE(video, nullptr);
  if (video == nullptr) {
    return nullptr;
  }
  video->Initialize();
  video->RegisterEventListener(listener);
  if (receiver != nullptr) {
    video->AddStreamReceiver(receiver);
  }
  EXPECT_EQ(video->SelectDevice(rig.Name()), 0);
  EXPECT_EQ(video->StartStream(rig.Width(), rig.Height(), rig.Subtype()), 0);
  return video;
}

namespace {

// The dialog's own teardown, in its order.
void TearDownLikeTheDialog(IVideoOperate* video) {
  video->TeardownStep1();
  video->TeardownStep2();
  video->StopStream();
  video->Release();
}

}  // namespace

// Catches: a snapshot that sends no event, two events, an event after the call returned, or a
// frame from the warm-up.
TEST_P(VideoOperateContract, OneSnapshotEventAfterWarmUp) {
  auto rig = MakeRig();
  rig->SendFrames();
  RecordingListener listener;
  IVideoOperate* video = Start(*rig, nullptr, &listener);
  ASSERT_NE(video, nullptr);
  const std::u16string path = u"snapshot 照片.jpg";
  EXPECT_EQ(video->TakeSnapshot(path, 0), 0);
  const auto events = listener.Events();  // read right after the return: no wait
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EVT_PHOTO_CAPTURED);
  EXPECT_EQ(events[0].width, rig->Width());
  EXPECT_EQ(events[0].height, rig->Height());
  EXPECT_EQ(events[0].path, path);
  EXPECT_TRUE(rig->IsGoodFrame(events[0])) << "a warm-up frame reached the snapshot";
  TearDownLikeTheDialog(video);
  EXPECT_EQ(listener.Events().size(), 1u);
  rig->ExpectEverythingReturned();
}

// Catches: a snapshot that waits for ever on a stalled camera, or sends an event without a frame;
// a stop that hangs on a pending read.
TEST_P(VideoOperateContract, SnapshotGivesUpWhenNoFrameComes) {
  auto rig = MakeRig(std::chrono::milliseconds(100));
  RecordingListener listener;
  IVideoOperate* video = rig->Create();
  ASSERT_NE(video, nullptr);
  video->RegisterEventListener(&listener);
  EXPECT_NE(video->TakeSnapshot(u"a.jpg", 0), 0) << "not streaming";
  ASSERT_EQ(video->SelectDevice(rig->Name()), 0);
  ASSERT_EQ(video->StartStream(rig->Width(), rig->Height(), rig->Subtype()), 0);
  EXPECT_NE(video->TakeSnapshot(u"a.jpg", 0), 0) << "no frame within the bound";
  EXPECT_TRUE(listener.Events().empty());
  video->Release();
  rig->ExpectEverythingReturned();
}

// Catches: a deadlock when a receiver removes itself inside its delivery, a receiver registered
// twice, and a frame reaching a receiver after RemoveStreamReceiver returned.
TEST_P(VideoOperateContract, ReceiversComeAndGoWhileFramesFlow) {
  auto rig = MakeRig();
  rig->SendFrames();
  CountingReceiver steady;
  RecordingListener listener;
  IVideoOperate* video = Start(*rig, &steady, &listener);
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(steady.WaitFor(2));
  for (int round = 0; round < 20; ++round) {
    CountingReceiver transient;
    EXPECT_EQ(video->AddStreamReceiver(&transient), 0);
    EXPECT_NE(video->AddStreamReceiver(&transient), 0) << "registered twice";
    ASSERT_TRUE(steady.WaitFor(steady.Count() + 2));
    EXPECT_EQ(video->RemoveStreamReceiver(&transient), 0);
    EXPECT_NE(video->RemoveStreamReceiver(&transient), 0) << "removed twice";
    // Once RemoveStreamReceiver has returned, the receiver gets nothing more (it is about to be
    // destroyed).
    const int64_t afterRemoval = transient.Count();
    ASSERT_TRUE(steady.WaitFor(steady.Count() + 1));
    EXPECT_EQ(transient.Count(), afterRemoval);
  }
  CountingReceiver selfRemoving;
  selfRemoving.onFrame = [&] { video->RemoveStreamReceiver(&selfRemoving); };
  EXPECT_EQ(video->AddStreamReceiver(&selfRemoving), 0);
  ASSERT_TRUE(selfRemoving.WaitFor(1));
  ASSERT_TRUE(steady.WaitFor(steady.Count() + 2));
  EXPECT_EQ(selfRemoving.Count(), 1);
  TearDownLikeTheDialog(video);
  rig->ExpectEverythingReturned();
}

// Catches: a frame or an event after Release, and a delivery thread that outlives its object.
TEST_P(VideoOperateContract, NothingAfterReleaseAndNoThreadLeft) {
  const int threadsBefore = ThreadBaseline();
  auto rig = MakeRig();
  rig->SendFrames();
  std::atomic<bool> released{false};
  std::atomic<int> late{0};
  CountingReceiver receiver;
  receiver.onFrame = [&] {
    if (released.load()) {
      ++late;
    }
  };
  RecordingListener listener;
  IVideoOperate* video = Start(*rig, &receiver, &listener);
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(receiver.WaitFor(3));
  EXPECT_GT(ThreadCount(), threadsBefore);
  video->Release();
  released = true;
  EXPECT_TRUE(ThreadCountReturnsTo(threadsBefore)) << "the delivery thread outlived Release";
  const int64_t count = receiver.Count();
  EXPECT_FALSE(receiver.WaitFor(count + 1, std::chrono::milliseconds(60)));
  EXPECT_EQ(late.load(), 0);
  EXPECT_TRUE(listener.Events().empty());
  rig->ExpectEverythingReturned();
}

// Catches: a device opened from a name the enumerator never gave (a path or link typed in).
TEST_P(VideoOperateContract, SelectDeviceTakesOnlyAnEnumeratedName) {
  auto rig = MakeRig();
  IVideoOperate* video = rig->Create();
  ASSERT_NE(video, nullptr);
  EXPECT_NE(video->SelectDevice(rig->NotAName()), 0);
  EXPECT_NE(video->StartStream(rig->Width(), rig->Height(), rig->Subtype()), 0);
  EXPECT_NE(video->SelectDevice(u""), 0);
  // Found by a fresh enumeration even though the backend never enumerated.
  EXPECT_EQ(video->SelectDevice(rig->Name()), 0);
  EXPECT_EQ(video->StartStream(rig->Width(), rig->Height(), rig->Subtype()), 0);
  video->Release();
  rig->ExpectEverythingReturned();
}

}  // namespace velmora::testing
