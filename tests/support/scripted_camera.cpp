// SPDX-License-Identifier: Apache-2.0
#include "scripted_camera.h"

#include <algorithm>
#include <cstdio>

#include "platform/text_conversion.h"

namespace velmora::testing {

// Plays a camera backend in memory: the constructor installs the object as the active backend,
// calls on it and on its video objects are logged as text, and the answers come from the script a
// test has set. A started stream runs a feeder thread that pushes one fixed picture to the
// receivers, while a snapshot is delivered on the calling thread. The owner's mutex guards script,
// log and counts, and each video object has its own for listener, receivers and feeder; where both
// are held, the video's is taken first. Video objects keep a reference to the owner, so it must
// outlive their use.
ScriptedFrame ScriptedFrame::Uniform(int32_t width, int32_t height, uint8_t blue, uint8_t green,
                                     uint8_t red) {
  ScriptedFrame frame;
  frame.width = width;
  frame.height = height;
  // The zero fill also settles the padding, which the pixel loop never writes: at width 5 a row
  // has 15 pixel bytes and 1 byte of padding.
  frame.bytes.assign(FrameBytes(width, height), 0);
  const int32_t stride = FrameStride(width);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = frame.bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int32_t x = 0; x < width; ++x) {
      row[3 * x] = blue;
      row[3 * x + 1] = green;
      row[3 * x + 2] = red;
    }
  }
  return frame;
}

std::string SubtypeName(const MediaSubtype& subtype) {
  if (subtype == MEDIASUBTYPE_MJPG) {
    return "MJPG";
  }
  if (subtype == MEDIASUBTYPE_YUY2) {
    return "YUY2";
  }
  return "other";
}

namespace {
std::string PointerText(const void* p) {
  char buffer[32];
  // The C library decides how %p is spelled, null included, so a test should not rely on one fixed
  // form.
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}
}  // namespace

// One scripted video object. Its operations come from the test's "dialog" thread; its feeder
// thread delivers frames. m_mutex guards the receiver list, the listener and the feeder state.
class ScriptedCamera::Video final : public IVideoOperate {
 public:
  Video(ScriptedCamera& owner, int number) : m_owner(owner), m_number(number) {}

  int32_t Initialize() override {
    m_owner.Record(m_number, "Initialize()");
    return 0;
  }

  int32_t Release() override {
    m_owner.Record(m_number, "Release()");
    // Must come before the owner's mutex is taken: the feeder locks that mutex to count its frame,
    // so joining it under the lock could hang.
    StopFeeder();
    {
      std::lock_guard lock(m_owner.m_mutex);
      --m_owner.m_alive;
      auto& live = m_owner.m_liveObjects;
      // Leaves the live list before the delete, so the owner's destructor never reaches a freed
      // object.
      live.erase(std::remove(live.begin(), live.end(), this), live.end());
    }
    delete this;
    return 0;
  }

  int32_t RegisterEventListener(IEventListener* listener) override {
    m_owner.Record(m_number, "RegisterEventListener(" + PointerText(listener) + ")");
    std::lock_guard lock(m_mutex);
    m_listener = listener;
    return 0;
  }

  int32_t TeardownStep1() override {
    m_owner.Record(m_number, "TeardownStep1()");
    return 0;
  }

  int32_t AddStreamReceiver(IStreamReciver* receiver) override {
    m_owner.Record(m_number, "AddStreamReceiver(" + PointerText(receiver) + ")");
    std::lock_guard lock(m_mutex);
    // There is no check for duplicates: a receiver added twice gets each frame twice, and one
    // removal takes away one entry.
    m_receivers.push_back(receiver);
    return 0;
  }

  int32_t RemoveStreamReceiver(IStreamReciver* receiver) override {
    m_owner.Record(m_number, "RemoveStreamReceiver(" + PointerText(receiver) + ")");
    // Feed holds this mutex while it delivers, so this waits for a delivery in progress to end;
    // afterwards the removed entry gets no more frames.
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_receivers.begin(), m_receivers.end(), receiver);
    if (it != m_receivers.end()) {
      m_receivers.erase(it);
    }
    return 0;
  }

  int32_t TeardownStep2() override {
    m_owner.Record(m_number, "TeardownStep2()");
    return 0;
  }

  int32_t SelectDevice(std::u16string displayName) override {
    m_owner.Record(m_number, "SelectDevice(" + platform::WideToUtf8(displayName) + ")");
    return 0;
  }

  int32_t StopStream() override {
    m_owner.Record(m_number, "StopStream()");
    StopFeeder();
    return 0;
  }

  int32_t StartStream(int32_t width, int32_t height, MediaSubtype subtype) override {
    m_owner.Record(m_number, "StartStream(" + std::to_string(width) + "," + std::to_string(height) +
                                 "," + SubtypeName(subtype) + ")");
    int32_t result = 0;
    bool stream = false;
    std::chrono::milliseconds period{5};
    std::optional<ScriptedFrame> picture;
    {
      std::lock_guard lock(m_owner.m_mutex);
      // Each call uses up one queued result: with -1 queued, the first start returns -1 and the
      // next returns 0.
      if (!m_owner.m_startResults.empty()) {
        result = m_owner.m_startResults.front();
        m_owner.m_startResults.pop_front();
      }
      stream = m_owner.m_streaming;
      period = m_owner.m_period;
      for (const ScriptedFrame& candidate : m_owner.m_streamFrames) {
        if (candidate.width == width && candidate.height == height) {
          picture = candidate;
        }
      }
    }
    // A failed start leaves a feeder that is already running untouched.
    if (result == 0 && stream) {
      // The old feeder has to be joined first, since assigning to a std::thread that is still
      // joinable ends the process. This also leaves m_stop set, hence the reset below.
      StopFeeder();
      std::lock_guard lock(m_mutex);
      m_stop = false;
      ScriptedFrame frame =
          picture ? std::move(*picture) : ScriptedFrame::Uniform(width, height, 40, 40, 40);
      // The thread owns its picture and period, so later script changes do not reach a running
      // stream.
      m_feeder = std::thread([this, frame = std::move(frame), period] { Feed(frame, period); });
    }
    return result;
  }

  int32_t TakeSnapshot(std::u16string path, int32_t flags) override {
    m_owner.Record(
        m_number, "TakeSnapshot(" + platform::WideToUtf8(path) + "," + std::to_string(flags) + ")");
    std::optional<ScriptedFrame> frame;
    {
      std::lock_guard lock(m_owner.m_mutex);
      // A copy, so the pixels stay valid during the event even if the script is changed meanwhile.
      frame = m_owner.m_snapshot;
    }
    IEventListener* listener = nullptr;
    {
      std::lock_guard lock(m_mutex);
      listener = m_listener;
    }
    if (frame && listener != nullptr) {
      FrameInfo info{frame->width, frame->height, frame->aux, frame->bytes.data()};
      // Called with no lock held, so the listener may call back into this object. The frame data
      // and the path are locals and end with this call.
      listener->OnEvent(EVT_PHOTO_CAPTURED, &info, &path);
    }
    return 0;
  }

  // Joins the feeder: 1. set the stop flag, 2. wake it, 3. join it. Called on the owner's thread.
  void StopFeeder() {
    std::thread feeder;
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
      // Moved out under the lock but joined outside it, because the feeder needs m_mutex to wake
      // and see the flag. A second call finds an empty thread and does nothing.
      feeder = std::move(m_feeder);
    }
    m_wake.notify_all();
    if (feeder.joinable()) {
      feeder.join();
    }
  }

 private:
  ~Video() = default;

  void Feed(const ScriptedFrame& frame, std::chrono::milliseconds period) {
    const int32_t width = frame.width;
    const int32_t height = frame.height;
    const auto length = static_cast<int32_t>(frame.bytes.size());
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
      // Deliver under the lock: receivers may not be removed while a frame reaches them.
      for (IStreamReciver* receiver : m_receivers) {
        // A receiver must not add or remove receivers or stop this stream from here: m_mutex is
        // held and is not recursive.
        receiver->ReceiveFrame(frame.bytes.data(), width, height, length);
      }
      {
        std::lock_guard ownerLock(m_owner.m_mutex);
        // Counts rounds, not deliveries: one frame to three receivers adds 1, and so does a round
        // with no receivers.
        ++m_owner.m_framesDelivered;
      }
      // The wait gives up m_mutex, which lets receivers be added or removed between frames, and a
      // stop ends it early.
      m_wake.wait_for(lock, period, [this] { return m_stop; });
    }
  }

  ScriptedCamera& m_owner;
  const int m_number;
  std::mutex m_mutex;  // guards m_listener, m_receivers, m_stop, m_feeder
  std::condition_variable m_wake;
  IEventListener* m_listener = nullptr;
  std::vector<IStreamReciver*> m_receivers;
  bool m_stop = false;
  // Has to be joined before the object is destroyed; Release sees to that.
  std::thread m_feeder;
};

ScriptedCamera::ScriptedCamera() {
  SetVideoBackendForTesting(this);
}

ScriptedCamera::~ScriptedCamera() {
  SetVideoBackendForTesting(nullptr);
  // Objects the code under test never released: stop their feeders so no thread outlives us.
  std::vector<Video*> live;
  {
    std::lock_guard lock(m_mutex);
    // Copied so that the joins run without the lock, which a feeder takes to count its last frame.
    live = m_liveObjects;
  }
  for (Video* video : live) {
    video->StopFeeder();
  }
}

void ScriptedCamera::SetDeviceNames(std::vector<std::u16string> names) {
  std::lock_guard lock(m_mutex);
  m_names = std::move(names);
}

void ScriptedCamera::SetEnumerationResult(int32_t count) {
  std::lock_guard lock(m_mutex);
  m_enumResult = count;
}

void ScriptedCamera::FailDisplayName(int32_t index) {
  std::lock_guard lock(m_mutex);
  m_failingNames.push_back(index);
}

void ScriptedCamera::QueueStartStreamResults(std::vector<int32_t> results) {
  std::lock_guard lock(m_mutex);
  m_startResults.insert(m_startResults.end(), results.begin(), results.end());
}

void ScriptedCamera::SetCreateFails(bool fails) {
  std::lock_guard lock(m_mutex);
  m_createFails = fails;
}

void ScriptedCamera::SetSnapshotFrame(std::optional<ScriptedFrame> frame) {
  std::lock_guard lock(m_mutex);
  m_snapshot = std::move(frame);
}

// Read only when a stream starts: switching it off does not stop a feeder that is already running.
void ScriptedCamera::SetStreaming(bool on, std::chrono::milliseconds period) {
  std::lock_guard lock(m_mutex);
  m_streaming = on;
  m_period = period;
}

void ScriptedCamera::SetStreamFrame(ScriptedFrame frame) {
  std::lock_guard lock(m_mutex);
  auto sameSize = [&](const ScriptedFrame& other) {
    return other.width == frame.width && other.height == frame.height;
  };
  // The comparison reads the new frame by reference, so it must finish before the frame is moved
  // into the list.
  m_streamFrames.erase(std::remove_if(m_streamFrames.begin(), m_streamFrames.end(), sameSize),
                       m_streamFrames.end());
  m_streamFrames.push_back(std::move(frame));
}

std::vector<RecordedCall> ScriptedCamera::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<std::string> ScriptedCamera::CallTexts() const {
  std::vector<std::string> texts;
  // Works on a copy of the log, so the mutex is not held while the texts are gathered.
  for (const RecordedCall& call : Calls()) {
    texts.push_back(call.text);
  }
  return texts;
}

std::vector<std::string> ScriptedCamera::CallTextsOf(int object) const {
  std::vector<std::string> texts;
  for (const RecordedCall& call : Calls()) {
    if (call.object == object) {
      texts.push_back(call.text);
    }
  }
  return texts;
}

void ScriptedCamera::ClearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

int ScriptedCamera::ObjectsCreated() const {
  std::lock_guard lock(m_mutex);
  return m_created;
}

int ScriptedCamera::ObjectsAlive() const {
  std::lock_guard lock(m_mutex);
  return m_alive;
}

int64_t ScriptedCamera::FramesDelivered() const {
  std::lock_guard lock(m_mutex);
  return m_framesDelivered;
}

// Takes m_mutex itself, so a caller must not hold it already.
void ScriptedCamera::Record(int object, std::string text) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back({object, std::move(text)});
}

int32_t ScriptedCamera::InitialLib() {
  Record(0, "InitialLib()");
  return 0;
}

int32_t ScriptedCamera::EnumVideoDevice() {
  Record(0, "EnumVideoDevice()");
  std::lock_guard lock(m_mutex);
  // The override changes only the count: with two names and an override of -1 this returns -1, yet
  // names 0 and 1 can still be read.
  return m_enumResult.value_or(static_cast<int32_t>(m_names.size()));
}

int32_t ScriptedCamera::GetDevDisplayName(std::u16string& name, int32_t index) {
  Record(0, "GetDevDisplayName(" + std::to_string(index) + ")");
  std::lock_guard lock(m_mutex);
  if (std::find(m_failingNames.begin(), m_failingNames.end(), index) != m_failingNames.end() ||
      index < 0 || static_cast<size_t>(index) >= m_names.size()) {
    return -1;
  }
  name = m_names[static_cast<size_t>(index)];
  return 0;
}

int32_t ScriptedCamera::ReleaseLib() {
  Record(0, "ReleaseLib()");
  return 0;
}

IVideoOperate* ScriptedCamera::CreateVideoOperate() {
  int number = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_createFails) {
      // Appended directly because Record would lock the mutex already held here. A failed creation
      // uses no object number.
      m_calls.push_back({0, "CreateVideoOperate()=null"});
      return nullptr;
    }
    // Incremented before use, so the first object is 1 and 0 stays with the enumerator.
    number = ++m_created;
    ++m_alive;
  }
  Record(number, "CreateVideoOperate()");
  auto* video = new Video(*this, number);
  std::lock_guard lock(m_mutex);
  m_liveObjects.push_back(video);
  return video;
}

}  // namespace velmora::testing
