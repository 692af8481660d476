/*
 * Builds test pictures and JPEG data, and records what a video object delivers so that a test can
 * check it from its own thread. The receiver and the listener copy what they need out of each call
 * under their mutex, and their getters lock the same mutex to hand those copies back. The thread
 * helpers count the process's threads: a test takes a baseline first and later polls until the
 * count has come back down to it.
 */
#include "video_test_support.h"

#ifdef _WIN32
#include <windows.h>

// After windows.h, whose types it uses.
#include <tlhelp32.h>
#endif

#include <algorithm>
#include <filesystem>
#include <thread>

namespace velmora::testing {

std::vector<uint8_t> TwoToneBgr(int width, int height, const uint8_t top[3],
                                const uint8_t bottom[3]) {
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* colour = y < height / 2 ? top : bottom;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // A checkerboard of 4x4 blocks, 3 below or 3 above the colour: block sum 0 gives -3, 1
        // gives 3. The clamp keeps 254 + 3 from wrapping to 1.
        const int texture = ((x / 4 + y / 4) % 2) * 6 - 3;
        bgr[(static_cast<size_t>(y) * width + x) * 3 + c] =
            static_cast<uint8_t>(std::clamp(colour[c] + texture, 0, 255));
      }
    }
  }
  return bgr;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& bgr, int width, int height) {
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> result;
  // TurboJPEG allocates the buffer because it starts null, so the bytes are copied out before
  // tjFree. A failed compression returns an empty vector.
  if (tjCompress2(handle, bgr.data(), width, width * 3, height, TJPF_BGR, &jpeg, &size, TJSAMP_422,
                  90, 0) == 0) {
    result.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  tjDestroy(handle);
  return result;
}

std::vector<uint8_t> StripHuffmanTables(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    // The length counts its own two bytes but not the marker's two, so a segment with length 418
    // takes 420 bytes.
    const size_t length = (static_cast<size_t>(jpeg[at + 2]) << 8) | jpeg[at + 3];
    if (marker == 0xDA) {  // start of scan: the rest is entropy data and EOI
      out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at), jpeg.end());
      return out;
    }
    if (marker != 0xC4) {
      out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at),
                 jpeg.begin() + static_cast<ptrdiff_t>(at + 2 + length));
    }
    at += 2 + length;
  }
  // No start of scan was reached, so there is no picture to return.
  return {};
}

int32_t CountingReceiver::ReceiveFrame(const uint8_t* data, int32_t width, int32_t height,
                                       int32_t length) {
  {
    std::lock_guard lock(m_mutex);
    m_last.width = width;
    m_last.height = height;
    m_last.length = length;
    // Start of the last row in memory: at 640x480 with rows of 1920 bytes, 1920 * 479 = 919680.
    const size_t bottomRow = static_cast<size_t>(FrameStride(width)) * (height - 1);
    for (int c = 0; c < 3; ++c) {
      m_last.topLeft[c] = data[c];
      m_last.bottomLeft[c] = data[bottomRow + c];
    }
    ++m_count;
  }
  m_arrived.notify_all();
  // Runs with the mutex free and the frame already counted, so the callback may call this
  // receiver's own locking methods without deadlock.
  if (onFrame) {
    onFrame();
  }
  return 0;
}

bool CountingReceiver::WaitFor(int64_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // The count is the total so far, so a caller waiting for two more frames passes Count() + 2.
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
  // An event without pixels leaves the last picture in place.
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

#ifdef _WIN32
int ThreadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return -1;
  }
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The toolhelp snapshot lists the threads of the whole system, whatever process id it is
    // given.
    if (entry.th32OwnerProcessID == self) {
      ++count;
    }
  }
  CloseHandle(snapshot);
  return count;
}
#else
int ThreadCount() {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}
#endif

int ThreadBaseline() {
  // Threads that a runtime starts along with the first one are thereby in the baseline.
  std::thread([] {}).join();
  return ThreadCount();
}

bool ThreadCountReturnsTo(int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A joined thread can stay listed for a moment, hence the polling.
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace velmora::testing
