// SPDX-License-Identifier: Apache-2.0
// CDetectRectangle with its threads: intake and the held frame, one run at a time on the worker,
// the report to listeners, the listener list and the lifetimes of the worker and the detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "detection/detect_rectangle.h"
#include "param_name.h"
#include "reference_detection.h"
#include "thread_count.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ThreadCount;
using testing::ThreadCountReturnsTo;
constexpr auto kTimeout = 10s;

// A frame in the delivery layout.
struct Frame {
  explicit Frame(const cv::Mat& image)
      : bytes(testing::ToFrameBytes(image)), width(image.cols), height(image.rows) {}
  int32_t Deliver(CDetectRectangle& detector) const {
    return detector.ReceiveFrame(bytes.data(), width, height, static_cast<int32_t>(bytes.size()));
  }
  std::vector<uint8_t> bytes;
  int32_t width;
  int32_t height;
};

Frame Document(float degrees, float width = 600.0f) {
  testing::DocumentScene scene;
  scene.width = 640;
  scene.height = 480;
  scene.centre = {320.0f, 240.0f};
  scene.size = {width, 360.0f};
  scene.degrees = degrees;
  return Frame(testing::MakeDocumentFrame(scene));
}

Frame Dark() {
  return Frame(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(20)));
}

// One-shot gate that a test opens from its own thread.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kTimeout, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

// A start line for `parties` threads: each waits (within the timeout) until all have arrived. Not
// std::latch: the windows-x86 build's libstdc++ (GCC 12, mingw-w64, no futex) builds it on atomic
// waits that can miss their wake-up; under Wine one thread stayed in latch::wait for good after
// the other had passed it.
class StartLine {
 public:
  explicit StartLine(int parties) : m_waiting(parties) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (--m_waiting == 0) {
      m_changed.notify_all();
    }
    m_changed.wait_for(lock, kTimeout, [this] { return m_waiting <= 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_waiting;
};

// Records every rectangle event with a copy of its report; can hold the worker inside OnEvent.
class RecordingListener final : public IEventListener {
 public:
  struct Event {
    float corners[8];
    float angle;
  };

  explicit RecordingListener(std::vector<int>* order = nullptr, int id = 0)
      : m_order(order), m_id(id) {}

  int32_t OnEvent(uint32_t code, const void* payload, const void* extra) override {
    if (code != EVT_RECT_DETECTED || payload == nullptr || extra == nullptr) {
      return 0;
    }
    Event event;
    std::memcpy(event.corners, payload, sizeof event.corners);
    event.angle = *static_cast<const float*>(extra);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_events.push_back(event);
    if (m_order != nullptr) {
      m_order->push_back(m_id);
    }
    m_changed.notify_all();
    if (m_holdNext) {
      m_holdNext = false;
      m_held = true;
      m_changed.notify_all();
      m_changed.wait_for(lock, kTimeout, [this] { return !m_held; });
    }
    return 0;
  }

  // The next event blocks inside OnEvent until Release.
  void HoldNext() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdNext = true;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kTimeout, [this] { return m_held; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
  }
  bool WaitForEvents(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kTimeout, [&] { return m_events.size() >= count; });
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  bool m_holdNext = false;
  bool m_held = false;
  std::vector<int>* m_order;
  int m_id;
};

bool AllZero(const float* corners) {
  return std::all_of(corners, corners + 8, [](float v) { return v == 0.0f; });
}

class DetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_detector.m_threshold = 80;
    m_detector.m_enabled = 1;
    m_detector.AddListener(&m_listener);
  }
  // The listener outlives the detector, whose destructor waits for a worker that may still be
  // inside OnEvent.
  RecordingListener m_listener;
  CDetectRectangle m_detector;
};

TEST_F(DetectorTest, ReportsTheFittedBoxAndKeepsTheAngleWhenNothingIsFound) {
  const Frame document = Document(-20.0f);
  EXPECT_EQ(document.Deliver(m_detector), 0);
  ASSERT_TRUE(m_listener.WaitForEvents(1));
  ASSERT_TRUE(m_detector.WaitUntilIdle(kTimeout));
  const RecordingListener::Event found = m_listener.Events()[0];
  EXPECT_FALSE(AllZero(found.corners));
  EXPECT_GE(found.angle, -90.0f);
  EXPECT_LT(found.angle, 0.0f);
  const DetectionReport report = m_detector.LastReport();
  EXPECT_EQ(std::memcmp(report.corners, found.corners, sizeof found.corners), 0);
  EXPECT_GT(report.points, 10);

  // A dark frame: eight zeros, the angle of the last fit.
  Dark().Deliver(m_detector);
  ASSERT_TRUE(m_listener.WaitForEvents(2));
  const RecordingListener::Event none = m_listener.Events()[1];
  EXPECT_TRUE(AllZero(none.corners));
  EXPECT_EQ(none.angle, found.angle);
}

TEST_F(DetectorTest, DarkFirstFrameReportsZerosAndAngleZero) {
  Dark().Deliver(m_detector);
  ASSERT_TRUE(m_listener.WaitForEvents(1));
  EXPECT_TRUE(AllZero(m_listener.Events()[0].corners));
  EXPECT_EQ(m_listener.Events()[0].angle, 0.0f);
}

// While a run scans, frames are dropped at intake; the first frame after the run starts the next.
TEST_F(DetectorTest, DropsFramesWhileScanningAndStartsTheNextRunAfter) {
  Gate scanning;
  Gate proceed;
  std::atomic<int> runs{0};
  m_detector.SetRunHookForTesting([&] {
    if (runs.fetch_add(1) == 0) {
      scanning.Open();
      proceed.Wait();
    }
  });
  const Frame first = Document(0.0f, 600.0f);
  const Frame other = Document(0.0f, 300.0f);
  first.Deliver(m_detector);
  ASSERT_TRUE(scanning.Wait());
  other.Deliver(m_detector);  // dropped: a frame is held
  other.Deliver(m_detector);
  EXPECT_TRUE(m_detector.HoldsFrame());
  proceed.Open();
  ASSERT_TRUE(m_listener.WaitForEvents(1));
  ASSERT_TRUE(m_detector.WaitUntilIdle(kTimeout));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(m_detector.HoldsFrame());

  other.Deliver(m_detector);
  ASSERT_TRUE(m_listener.WaitForEvents(2));
  ASSERT_TRUE(m_detector.WaitUntilIdle(kTimeout));
  const std::vector<RecordingListener::Event> events = m_listener.Events();
  ASSERT_EQ(events.size(), 2u);
  // The first run scanned the wide document, the second the narrow one.
  auto width = [](const RecordingListener::Event& e) {
    const float xs[] = {e.corners[0], e.corners[2], e.corners[4], e.corners[6]};
    return *std::max_element(xs, xs + 4) - *std::min_element(xs, xs + 4);
  };
  EXPECT_GT(width(events[0]), 500.0f);
  EXPECT_LT(width(events[1]), 400.0f);
}

// A frame taken while the worker notifies stays held until the worker ends, which drops it
// unscanned; frames after it are dropped at intake.
TEST_F(DetectorTest, FrameTakenDuringTheNotificationIsDroppedWhenTheWorkerEnds) {
  m_listener.HoldNext();
  const Frame document = Document(7.0f);
  document.Deliver(m_detector);
  ASSERT_TRUE(m_listener.WaitHeld());
  EXPECT_FALSE(m_detector.HoldsFrame());
  document.Deliver(m_detector);
  EXPECT_TRUE(m_detector.HoldsFrame());
  document.Deliver(m_detector);
  m_listener.Release();
  ASSERT_TRUE(m_detector.WaitUntilIdle(kTimeout));
  EXPECT_FALSE(m_detector.HoldsFrame());
  EXPECT_EQ(m_detector.LastReport().runs, 1u);
  document.Deliver(m_detector);
  ASSERT_TRUE(m_listener.WaitForEvents(2));
  ASSERT_TRUE(m_detector.WaitUntilIdle(kTimeout));
  EXPECT_EQ(m_detector.LastReport().runs, 2u);
}

TEST_F(DetectorTest, DisabledFramesAreNotCopiedAndEnablingTakesTheNextFrame) {
  m_detector.m_enabled = 0;
  const Frame document = Document(0.0f);
  document.Deliver(m_detector);
  EXPECT_FALSE(m_detector.HoldsFrame());
  EXPECT_FALSE(m_detector.IsBusy());
  m_detector.m_enabled = 1;
  document.Deliver(m_detector);
  ASSERT_TRUE(m_listener.WaitForEvents(1));
  ASSERT_TRUE(m_detector.WaitUntilIdle(kTimeout));
  EXPECT_EQ(m_detector.LastReport().runs, 1u);
}

struct InvalidFrameCase {
  const char* name;
  bool nullData;
  int32_t width;
  int32_t height;
  int32_t lengthDelta;  // added to the layout's size
};

const InvalidFrameCase kInvalidFrameCases[] = {
    {"NullData", true, 64, 48, 0},          {"ZeroWidth", false, 0, 48, 0},
    {"NegativeHeight", false, 64, -1, 0},   {"LengthOneShort", false, 64, 48, -1},
    {"UnpaddedLength", false, 65, 48, -48},  // 65 * 3 bytes per row instead of 196
    {"HugeWidth", false, INT32_MAX, 1, 0},
};

class InvalidFrameTest : public ::testing::TestWithParam<InvalidFrameCase> {};

// A frame the layout does not fit is never read, copied or scanned.
TEST_P(InvalidFrameTest, IsIgnored) {
  const InvalidFrameCase& c = GetParam();
  CDetectRectangle detector;
  detector.m_enabled = 1;
  std::vector<uint8_t> bytes(4096 * 4, 200);
  const int32_t length = static_cast<int32_t>(FrameBytes(c.width, c.height)) + c.lengthDelta;
  EXPECT_EQ(detector.ReceiveFrame(c.nullData ? nullptr : bytes.data(), c.width, c.height, length),
            0);
  EXPECT_FALSE(detector.HoldsFrame());
  EXPECT_FALSE(detector.IsBusy());
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidFrameTest, ::testing::ValuesIn(kInvalidFrameCases),
                         velmora::testing::ParamName());

TEST(DetectorListeners, NotifiesInRegistrationOrderAndRejectsDuplicates) {
  std::vector<int> order;
  RecordingListener a(&order, 1);
  RecordingListener b(&order, 2);
  RecordingListener c(&order, 3);
  CDetectRectangle detector;
  detector.m_enabled = 1;
  EXPECT_EQ(detector.AddListener(&a), 0);
  EXPECT_EQ(detector.AddListener(&b), 0);
  EXPECT_EQ(detector.AddListener(&c), 0);
  EXPECT_EQ(detector.AddListener(&b), kErrListenerAlreadyRegistered);
  EXPECT_EQ(kErrListenerAlreadyRegistered, -4110);
  const Frame frame = Dark();
  frame.Deliver(detector);
  ASSERT_TRUE(c.WaitForEvents(1));
  ASSERT_TRUE(detector.WaitUntilIdle(kTimeout));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  detector.RemoveListener(&a);
  detector.RemoveListener(&a);  // not registered: nothing changes
  order.clear();
  frame.Deliver(detector);
  ASSERT_TRUE(c.WaitForEvents(2));
  ASSERT_TRUE(detector.WaitUntilIdle(kTimeout));
  EXPECT_EQ(order, (std::vector<int>{2, 3}));
}

// A listener that removes itself inside OnEvent: a notification that held the list's lock would
// deadlock here.
TEST(DetectorListeners, ListenerMayRemoveItselfDuringTheNotification) {
  struct SelfRemoving final : IEventListener {
    CDetectRectangle* detector = nullptr;
    std::atomic<int> calls{0};
    int32_t OnEvent(uint32_t, const void*, const void*) override {
      ++calls;
      detector->RemoveListener(this);
      detector->AddListener(this);
      detector->RemoveListener(this);
      return 0;
    }
  };
  SelfRemoving listener;
  RecordingListener after;
  CDetectRectangle detector;
  listener.detector = &detector;
  detector.m_enabled = 1;
  detector.AddListener(&listener);
  detector.AddListener(&after);
  const Frame frame = Dark();
  frame.Deliver(detector);
  ASSERT_TRUE(after.WaitForEvents(1));
  ASSERT_TRUE(detector.WaitUntilIdle(kTimeout));
  frame.Deliver(detector);
  ASSERT_TRUE(after.WaitForEvents(2));
  ASSERT_TRUE(detector.WaitUntilIdle(kTimeout));
  EXPECT_EQ(listener.calls.load(), 1);
}

// A run that fails must not leave the detector busy for good.
TEST_F(DetectorTest, FailingRunLeavesTheDetectorReady) {
  std::atomic<int> runs{0};
  m_detector.SetRunHookForTesting([&] {
    if (runs.fetch_add(1) == 0) {
      throw std::runtime_error("scan failed");
    }
  });
  const Frame frame = Document(0.0f);
  frame.Deliver(m_detector);
  ASSERT_TRUE(m_detector.WaitUntilIdle(kTimeout));
  EXPECT_FALSE(m_detector.HoldsFrame());
  frame.Deliver(m_detector);
  ASSERT_TRUE(m_listener.WaitForEvents(1));
  ASSERT_TRUE(m_detector.WaitUntilIdle(kTimeout));
  EXPECT_EQ(runs.load(), 2);
}

// A run's end joins the worker: StopWorker lets a running scan finish (its event has arrived when
// it returns), leaves no worker thread held, running or finished, and intake starts a new one
// afterwards. A worker left for the destructor would be joined under the loader's lock at a DLL's
// unload.
TEST_F(DetectorTest, StopWorkerJoinsTheWorkerAndIntakeStartsAnother) {
  const int threadsBefore = ThreadCount();
  Gate scanning;
  Gate proceed;
  std::atomic<int> runs{0};
  m_detector.SetRunHookForTesting([&] {
    if (runs.fetch_add(1) == 0) {
      scanning.Open();
      proceed.Wait();
    }
  });
  const Frame document = Document(10.0f);
  document.Deliver(m_detector);
  ASSERT_TRUE(scanning.Wait());
  EXPECT_TRUE(m_detector.HoldsWorker());
  std::thread opener([&] { proceed.Open(); });
  m_detector.StopWorker();
  opener.join();
  EXPECT_EQ(m_listener.Events().size(), 1u);
  EXPECT_FALSE(m_detector.HoldsWorker());
  EXPECT_FALSE(m_detector.IsBusy());
  EXPECT_TRUE(ThreadCountReturnsTo(threadsBefore));

  document.Deliver(m_detector);
  ASSERT_TRUE(m_listener.WaitForEvents(2));
  ASSERT_TRUE(m_detector.WaitUntilIdle(kTimeout));
  EXPECT_TRUE(m_detector.HoldsWorker()) << "an idle worker waits for the next frame; only "
                                           "StopWorker or the destructor ends it at once";
  m_detector.StopWorker();
  EXPECT_FALSE(m_detector.HoldsWorker());
  m_detector.StopWorker();  // nothing to join
}

// The destructor waits for a running worker: its event arrives before the destructor returns, and
// no thread is left afterwards.
TEST(DetectorLifetime, DestructorWaitsForTheWorker) {
  const int threadsBefore = ThreadCount();
  RecordingListener listener;
  Gate scanning;
  {
    CDetectRectangle detector;
    detector.m_enabled = 1;
    detector.AddListener(&listener);
    detector.SetRunHookForTesting([&] { scanning.Open(); });
    Document(20.0f).Deliver(detector);
    ASSERT_TRUE(scanning.Wait());
  }
  EXPECT_EQ(listener.Events().size(), 1u);
  EXPECT_TRUE(ThreadCountReturnsTo(threadsBefore));
}

// Runs one after another share one worker thread, so a frame thread does not pay for a thread's
// start at every run; StopWorker ends it (the dialog's run must leave no thread behind), and the
// next frame starts a new one. A run that ends with detection switched off ends the worker too.
TEST(DetectorLifetime, RunsShareOneWorkerThatStopWorkerEnds) {
  const int threadsBefore = ThreadCount();
  RecordingListener listener;
  CDetectRectangle detector;
  detector.m_enabled = 1;
  detector.AddListener(&listener);
  std::mutex idsMutex;
  std::vector<std::thread::id> ids;
  detector.SetRunHookForTesting([&] {
    std::lock_guard<std::mutex> lock(idsMutex);
    ids.push_back(std::this_thread::get_id());
  });
  const Frame frame = Document(5.0f);
  for (size_t run = 1; run <= 3; ++run) {
    frame.Deliver(detector);
    ASSERT_TRUE(listener.WaitForEvents(run));
    ASSERT_TRUE(detector.WaitUntilIdle(kTimeout));
  }
  {
    std::lock_guard<std::mutex> lock(idsMutex);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
  }
  detector.StopWorker();
  EXPECT_TRUE(ThreadCountReturnsTo(threadsBefore));

  frame.Deliver(detector);
  ASSERT_TRUE(listener.WaitForEvents(4));
  ASSERT_TRUE(detector.WaitUntilIdle(kTimeout));
  EXPECT_EQ(detector.LastReport().runs, 4u);

  // Switched off while the next run scans: that run still reports, then its worker ends.
  Gate scanning;
  Gate proceed;
  detector.SetRunHookForTesting([&] {
    scanning.Open();
    proceed.Wait();
  });
  frame.Deliver(detector);
  ASSERT_TRUE(scanning.Wait());
  detector.m_enabled = 0;
  proceed.Open();
  ASSERT_TRUE(listener.WaitForEvents(5));
  EXPECT_TRUE(ThreadCountReturnsTo(threadsBefore));
}

// One thread feeds frames at full speed; another toggles detection, changes the listeners and
// reads the report; listeners record the events. Bounded by a frame count and a deadline.
TEST(DetectorStress, FeedToggleAndListenConcurrently) {
  const int threadsBefore = ThreadCount();
  const Frame document = Document(-7.0f);
  const Frame dark = Dark();
  RecordingListener stable;
  RecordingListener toggled;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> reports{0};
  // The time limit runs from the moment both threads run: on a loaded machine either may start
  // late.
  StartLine started(2);
  {
    CDetectRectangle detector;
    detector.m_threshold = 80;
    detector.m_enabled = 1;
    detector.AddListener(&stable);
    std::thread feeder([&] {
      started.ArriveAndWait();
      const auto deadline = std::chrono::steady_clock::now() + 3s;
      // Keeps feeding until the tuner has had its turns too, should it be slow to get going, and
      // until a run has finished: on a loaded machine the tuner can be preempted just after turning
      // detection off, and the feeder's 20000 frames then all pass while it is off.
      for (int64_t i = 0; (i < 20000 || reports.load() < 50 || detector.LastReport().runs == 0) &&
                          !stop && std::chrono::steady_clock::now() < deadline;
           ++i) {
        (i % 3 == 0 ? dark : document).Deliver(detector);
        ++frames;
      }
      stop = true;
    });
    std::thread tuner([&] {
      started.ArriveAndWait();
      for (int64_t i = 0; !stop; ++i) {
        detector.m_enabled = i % 7 == 0 ? 0 : 1;
        detector.m_xOff = 0.01f * static_cast<float>(i % 3);
        if (i % 2 == 0) {
          detector.AddListener(&toggled);
        } else {
          detector.RemoveListener(&toggled);
        }
        const DetectionReport report = detector.LastReport();
        EXPECT_GE(report.angle, -90.0f);
        EXPECT_LE(report.angle, 0.0f);
        ++reports;
      }
    });
    feeder.join();
    tuner.join();
    detector.m_enabled = 0;
    ASSERT_TRUE(detector.WaitUntilIdle(kTimeout));
    EXPECT_FALSE(detector.HoldsFrame()) << "a frame was left held with no worker";
    const uint32_t runs = detector.LastReport().runs;
    EXPECT_EQ(stable.Events().size(), runs);
    EXPECT_GT(runs, 0u);
    // Enabled again, the next frame still starts a run.
    detector.m_enabled = 1;
    document.Deliver(detector);
    ASSERT_TRUE(stable.WaitForEvents(runs + 1));
  }
  EXPECT_TRUE(ThreadCountReturnsTo(threadsBefore));
  EXPECT_GT(frames.load(), 0);
  EXPECT_GT(reports.load(), 0);
  for (const RecordingListener::Event& e : stable.Events()) {
    EXPECT_TRUE(AllZero(e.corners) || (e.angle >= -90.0f && e.angle < 0.0f));
  }
}

}  // namespace
}  // namespace velmora
