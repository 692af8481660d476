// SPDX-License-Identifier: Apache-2.0
#include "video_device/frame_hub.h"

#include <algorithm>
#include <exception>

namespace velmora {

FrameHub::FrameHub(int32_t warmupFrames, std::chrono::milliseconds snapshotWait)
    : m_warmupFrames(std::max<int32_t>(0, warmupFrames)), m_snapshotWait(snapshotWait) {}

int32_t FrameHub::SetListener(IEventListener* listener) {
  MutexLock lock(m_listMutex);
  m_listener = listener;
  return 0;
}

int32_t FrameHub::AddReceiver(IStreamReciver* receiver) {
  if (receiver == nullptr) {
    return -1;
  }
  MutexLock lock(m_listMutex);
  if (std::find(m_receivers.begin(), m_receivers.end(), receiver) != m_receivers.end()) {
    return -1;
  }
  m_receivers.push_back(receiver);
  return 0;
}

int32_t FrameHub::RemoveReceiver(IStreamReciver* receiver) {
  bool found = false;
  {
    MutexLock lock(m_listMutex);
    auto it = std::find(m_receivers.begin(), m_receivers.end(), receiver);
    if (it != m_receivers.end()) {
      m_receivers.erase(it);
      found = true;
    }
  }
  // Wait for a delivery that may still hold the receiver in its copy of the list.
  { RecursiveMutexLock wait(m_deliveryMutex); }
  return found ? 0 : -1;
}

void FrameHub::BeginStream() {
  MutexLock lock(m_frameMutex);
  m_streaming = true;
  m_framesThisStream = 0;
  m_haveLatest = false;
}

void FrameHub::EndStream() {
  {
    MutexLock lock(m_frameMutex);
    m_streaming = false;
    m_haveLatest = false;
  }
  m_frameReady.NotifyAll();
}

void FrameHub::StreamLost() {
  {
    MutexLock lock(m_frameMutex);
    m_streaming = false;
    m_haveLatest = false;  // a picture from before the loss is no photograph of the scene now
  }
  m_frameReady.NotifyAll();
}

int32_t FrameHub::TakeSnapshot(const std::u16string& path) {
  IEventListener* listener = nullptr;
  {
    MutexLock lock(m_listMutex);
    listener = m_listener;
  }
  if (listener == nullptr) {
    return -1;
  }
  FrameInfo info;
  {
    MutexLock lock(m_frameMutex);
    m_frameReady.WaitFor(lock, m_snapshotWait, [this]() VELMORA_REQUIRES(m_frameMutex) {
      return m_haveLatest || !m_streaming;
    });
    if (!m_haveLatest || m_snapshotLent) {
      return -2;
    }
    // The latest frame itself goes to the listener, without a copy: until it is back, Deliver
    // leaves m_latest alone (it keeps its own buffer, and the frames still reach the receivers).
    m_snapshotLent = true;
    info.width = m_latestWidth;
    info.height = m_latestHeight;
    info.aux = m_latestNumber;
    info.pixels = m_latest.data();
  }
  try {
    listener->OnEvent(EVT_PHOTO_CAPTURED, &info, &path);
  } catch (...) {
    // The listener's failure is its own; the snapshot was delivered.
  }
  {
    MutexLock lock(m_frameMutex);
    m_snapshotLent = false;
  }
  return 0;
}

void FrameHub::Disconnect() {
  {
    MutexLock lock(m_listMutex);
    m_receivers.clear();
    m_listener = nullptr;
  }
  { RecursiveMutexLock wait(m_deliveryMutex); }
}

void FrameHub::Deliver(std::vector<uint8_t>& frame, int32_t width, int32_t height) {
  const size_t bytes = FrameBytes(width, height);
  if (bytes == 0 || frame.size() < bytes) {
    return;
  }
  {
    RecursiveMutexLock delivering(m_deliveryMutex);
    {
      MutexLock lock(m_listMutex);
      m_deliveryCopy = m_receivers;
    }
    for (IStreamReciver* receiver : m_deliveryCopy) {
      try {
        receiver->ReceiveFrame(frame.data(), width, height, static_cast<int32_t>(bytes));
      } catch (...) {
        // A receiver's exception never leaves the delivery thread.
      }
    }
    m_deliveryCopy.clear();
  }
  bool published = false;
  {
    MutexLock lock(m_frameMutex);
    ++m_framesThisStream;
    if (m_streaming && m_framesThisStream > m_warmupFrames && !m_snapshotLent) {
      std::swap(frame, m_latest);
      m_latestWidth = width;
      m_latestHeight = height;
      m_latestNumber = static_cast<uint32_t>(m_framesThisStream);
      m_haveLatest = true;
      published = true;
    }
  }
  if (published) {
    m_frameReady.NotifyAll();
  }
}

}  // namespace velmora
