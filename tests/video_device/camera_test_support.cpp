#include "camera_test_support.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>
#endif

#include <filesystem>
#include <thread>
#include <utility>

namespace velmora::testing {

int32_t CountingReceiver::ReceiveFrame(const uint8_t* data, int32_t width, int32_t height,
                                       int32_t length) {
  {
    std::lock_guard lock(m_mutex);
    m_last.width = width;
    m_last.height = height;
    m_last.length = length;
    const size_t bottomRow = static_cast<size_t>(FrameStride(width)) * (height - 1);
    for (int c = 0; c < 3; ++c) {
      m_last.topLeft[c] = data[c];
      m_last.bottomLeft[c] = data[bottomRow + c];
    }
    ++m_count;
  }
  m_arrived.notify_all();
  if (onFrame) {
    onFrame();
  }
  return 0;
}

bool CountingReceiver::WaitFor(int64_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_arrived.wait_for(lock, timeout, [&] { return m_count.load() >= count; });
}

CountingReceiver::Last CountingReceiver::LastFrame() const {
  std::lock_guard lock(m_mutex);
  return m_last;
}

int32_t RecordingListener::OnEvent(uint32_t code, const void* payload, const void* extra) {
  Event event;
  event.code = code;
  std::vector<uint8_t> pixels;
  if (code == EVT_PHOTO_CAPTURED && payload != nullptr && extra != nullptr) {
    const auto* info = static_cast<const FrameInfo*>(payload);
    event.width = info->width;
    event.height = info->height;
    for (int c = 0; c < 3; ++c) {
      event.topLeft[c] = info->pixels[c];
    }
    pixels.assign(info->pixels, info->pixels + FrameBytes(info->width, info->height));
    event.path = *static_cast<const std::u16string*>(extra);
  }
  std::lock_guard lock(m_mutex);
  m_events.push_back(event);
  if (!pixels.empty()) {
    m_pixels = std::move(pixels);
  }
  return 0;
}

std::vector<RecordingListener::Event> RecordingListener::Events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<uint8_t> RecordingListener::LastPixels() const {
  std::lock_guard lock(m_mutex);
  return m_pixels;
}

int ThreadCount() {
  int count = 0;
#ifdef _WIN32
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return -1;
  }
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
#else
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
#endif
  return count;
}

int ThreadBaseline() {
  std::thread([] {}).join();
  return ThreadCount();
}

bool ThreadCountReturnsTo(int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace velmora::testing
