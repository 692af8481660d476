// SPDX-License-Identifier: Apache-2.0
#include "video_device/hub_video.h"

namespace velmora {

// Passes the video object's operations on to the one FrameHub it owns, adding only the stop order
// and the object's own deletion.
HubVideo::HubVideo(int32_t warmupFrames, std::chrono::milliseconds snapshotWait)
    : m_hub(warmupFrames, snapshotWait) {}

HubVideo::~HubVideo() {
  m_hub.Disconnect();
}

int32_t HubVideo::Initialize() {
  return 0;
}

int32_t HubVideo::Release() {
  // The object must have come from new, and the caller must not touch it afterwards.
  delete this;
  return 0;
}

int32_t HubVideo::RegisterEventListener(IEventListener* listener) {
  return m_hub.SetListener(listener);
}

int32_t HubVideo::TeardownStep1() {
  Stop();
  return 0;
}

int32_t HubVideo::AddStreamReceiver(IStreamReciver* receiver) {
  return m_hub.AddReceiver(receiver);
}

int32_t HubVideo::RemoveStreamReceiver(IStreamReciver* receiver) {
  return m_hub.RemoveReceiver(receiver);
}

int32_t HubVideo::TakeSnapshot(std::u16string path, int32_t /*flags*/) {
  return m_hub.TakeSnapshot(path);
}

void HubVideo::Stop() {
  // The device stops first because EndStream expects the delivery thread to be joined already.
  StopDevice();
  m_hub.EndStream();
}

}  // namespace velmora
