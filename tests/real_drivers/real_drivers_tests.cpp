// SPDX-License-Identifier: Apache-2.0
// The V4L2 backend and the whole photograph against the kernel's real drivers: uvcvideo bound to
// the rig's USB cameras (rig_camera.h) and vivid. Runs inside the guest that
// scripts/real-drivers.sh boots, as root, with vhci-hcd, uvcvideo and vivid loaded; not part of
// the ordinary test run, whose machines have no video modules.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_dialog/main_form.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "rig_camera.h"
#include "thread_count.h"
#include "video_device/video_device.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Under TCG a 1600 × 1200 MJPG stream runs at about 10 frames a second: bounds are generous.
constexpr auto kFrameWait = seconds(20);

enum class Colour { kOther, kRed, kBlue };

Colour ColourOf(const uint8_t* bgr) {
  if (bgr[2] > 150 && bgr[0] < 100) {
    return Colour::kRed;
  }
  if (bgr[0] > 150 && bgr[2] < 100) {
    return Colour::kBlue;
  }
  return Colour::kOther;
}

// Counts the frames of a stream by the colour of their centre, and keeps their size.
class FrameLog final : public IStreamReciver {
 public:
  int32_t ReceiveFrame(const uint8_t* data, int32_t width, int32_t height, int32_t) override {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const Colour colour = ColourOf(data + stride * (height / 2) + (width / 2) * 3);
    std::lock_guard lock(m_mutex);
    ++m_count;
    m_red += colour == Colour::kRed;
    m_sequence.push_back(colour == Colour::kRed ? 'r' : colour == Colour::kBlue ? 'b' : 'o');
    m_blue += colour == Colour::kBlue;
    m_width = width;
    m_height = height;
    m_changed.notify_all();
    return 0;
  }
  bool WaitFor(int64_t count, std::chrono::milliseconds timeout = kFrameWait) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_count >= count; });
  }
  int64_t Count() {
    std::lock_guard lock(m_mutex);
    return m_count;
  }
  int64_t Red() {
    std::lock_guard lock(m_mutex);
    return m_red;
  }
  int64_t Blue() {
    std::lock_guard lock(m_mutex);
    return m_blue;
  }
  // A letter for each frame: r(ed), b(lue), o(ther).
  std::string Sequence() {
    std::lock_guard lock(m_mutex);
    return m_sequence;
  }
  std::pair<int32_t, int32_t> Size() {
    std::lock_guard lock(m_mutex);
    return {m_width, m_height};
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int64_t m_count = 0;
  int64_t m_red = 0;
  int64_t m_blue = 0;
  std::string m_sequence;
  int32_t m_width = 0;
  int32_t m_height = 0;
};

// Keeps a copy of each snapshot's frame.
class SnapshotLog final : public IEventListener {
 public:
  int32_t OnEvent(uint32_t code, const void* payload, const void*) override {
    if (code == EVT_PHOTO_CAPTURED && payload != nullptr) {
      const auto* frame = static_cast<const FrameInfo*>(payload);
      const size_t stride = (static_cast<size_t>(frame->width) * 3 + 3) & ~size_t{3};
      width = frame->width;
      height = frame->height;
      pixels.assign(frame->pixels, frame->pixels + stride * frame->height);
      ++events;
    }
    return 0;
  }
  // The grey level at a point given as fractions of the frame.
  int GreyAt(double fx, double fy) const {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t at =
        stride * static_cast<size_t>(fy * height) + static_cast<size_t>(fx * width) * 3;
    return (pixels[at] + pixels[at + 1] + pixels[at + 2]) / 3;
  }
  int events = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// The display names the library lists now.
std::vector<std::u16string> ListedNames() {
  Tarvo_DeviceEnum devices;
  devices.InitialLib();
  std::vector<std::u16string> names;
  const int32_t count = devices.EnumVideoDevice();
  for (int32_t i = 0; i < count; ++i) {
    std::u16string name;
    if (devices.GetDevDisplayName(name, i) == 0) {
      names.push_back(name);
    }
  }
  devices.ReleaseLib();
  return names;
}

// The listed name of the node, or empty.
std::u16string NameOfNode(const std::string& node) {
  std::u16string suffix = u"(";
  suffix.append(platform::Utf8ToWide(node)).push_back(u')');
  for (const std::u16string& name : ListedNames()) {
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return name;
    }
  }
  return {};
}

std::string Text(const std::u16string& text) {
  return platform::WideToUtf8(text);
}

// The capture node of vivid (a platform device, no USB parent), or empty.
std::string VividNode() {
  for (int n = 0; n < 64; ++n) {
    std::ifstream name("/sys/class/video4linux/video" + std::to_string(n) + "/name");
    std::string line;
    if (std::getline(name, line) && line.rfind("vivid", 0) == 0 &&
        line.find("vid-cap") != std::string::npos) {
      return "/dev/video" + std::to_string(n);
    }
  }
  return {};
}

int CountEntries(const char* dir) {
  int count = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) {
      ++count;
    }
    closedir(d);
  }
  return count;
}

// Mappings of video nodes in this process.
int VideoMappings() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    count += line.find("/dev/video") != std::string::npos;
  }
  return count;
}

// A video object on one node, torn down in the dialog's order when it goes.
class Stream {
 public:
  explicit Stream(const std::u16string& name, IStreamReciver* receiver = nullptr,
                  IEventListener* listener = nullptr)
      : m_name(name), m_video(CreateVideoOperate()) {
    m_video->Initialize();
    if (listener != nullptr) {
      m_video->RegisterEventListener(listener);
    }
    if (receiver != nullptr) {
      m_video->AddStreamReceiver(receiver);
    }
  }
  ~Stream() {
    m_video->TeardownStep1();
    m_video->TeardownStep2();
    m_video->StopStream();
    m_video->Release();
  }
  IVideoOperate& operator*() { return *m_video; }
  IVideoOperate* operator->() { return m_video; }
  // As the dialog starts a head: MJPG, else YUY2 at the same size; the subtype that streams.
  std::optional<MediaSubtype> StartAsTheDialogDoes(int32_t width, int32_t height) {
    if (m_video->SelectDevice(m_name) != 0) {
      return std::nullopt;
    }
    if (m_video->StartStream(width, height, MEDIASUBTYPE_MJPG) == 0) {
      return MEDIASUBTYPE_MJPG;
    }
    if (m_video->StartStream(width, height, MEDIASUBTYPE_YUY2) == 0) {
      return MEDIASUBTYPE_YUY2;
    }
    return std::nullopt;
  }

 private:
  std::u16string m_name;
  IVideoOperate* m_video;
};

class RigEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a camera that has gone closes its end of the control pipe
    ASSERT_TRUE(fs::exists("/sys/devices/platform/vhci_hcd.0/attach"))
        << "no USB/IP virtual host controller: this suite runs in the guest of "
           "scripts/real-drivers.sh";
    ThreadBaseline();
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RigEnvironment);

// --- uvcvideo ---

// The ids in sysfs give each head its role, and the name carries the whole product string where
// uvcvideo's own name ("Document Camera secondary: Docu") is cut.
TEST(RealUvc, ListsBothHeadsWithTheirRolesAndWholeProductNames) {
  RigCamera main(MainHead());
  RigCamera secondary(SecondaryHead());
  ASSERT_FALSE(main.Node().empty());
  ASSERT_FALSE(secondary.Node().empty());
  const std::u16string mainName = NameOfNode(main.Node());
  const std::u16string secondaryName = NameOfNode(secondary.Node());
  EXPECT_EQ(Text(mainName), "VID_2E53&PID_4C6B Document Camera main (" + main.Node() + ")");
  EXPECT_EQ(Text(secondaryName),
            "VID_2E53&PID_7D20 Document Camera secondary (" + secondary.Node() + ")");
  EXPECT_EQ(HeadRoleOf(mainName), HeadRole::kMain);
  EXPECT_EQ(HeadRoleOf(secondaryName), HeadRole::kSecondary);
  // vivid is listed too, without ids and so without a role.
  const std::u16string vivid = NameOfNode(VividNode());
  ASSERT_FALSE(vivid.empty());
  EXPECT_EQ(HeadRoleOf(vivid), HeadRole::kNone);
  // The metadata nodes of the two cameras are not.
  EXPECT_EQ(ListedNames().size(), 3u);
}

struct ChoiceCase {
  const char* name;
  RigHead (*head)();
  bool mjpg;  // the subtype the start ends on: MJPG, else YUY2
};

class RealUvcChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(RealUvcChoice, StartsMjpgWhereOfferedElseYuy2) {
  RigCamera camera(GetParam().head());
  ASSERT_FALSE(camera.Node().empty());
  FrameLog frames;
  ::testing::internal::CaptureStderr();
  std::optional<MediaSubtype> used;
  {
    Stream stream(NameOfNode(camera.Node()), &frames);
    used = stream.StartAsTheDialogDoes(800, 600);
    ASSERT_TRUE(used.has_value());
    EXPECT_TRUE(frames.WaitFor(3));
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(*used == MEDIASUBTYPE_MJPG, GetParam().mjpg);
  EXPECT_EQ(frames.Size(), std::make_pair(800, 600));
  if (!GetParam().mjpg) {
    // The refusal is named as one, with what the driver offered in its place.
    EXPECT_NE(diagnostics.find("camera " + camera.Node() +
                               ": refuses MJPG 800x600 (the driver offers YUYV 800x600"),
              std::string::npos)
        << diagnostics;
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, RealUvcChoice,
                         ::testing::Values(ChoiceCase{"MainOffersBoth", &MainHead, true},
                                           ChoiceCase{"SecondaryOffersYuyvOnly", &SecondaryHead,
                                                      false}),
                         ParamName());

// Fault caught: a buffer left mapped, a node left open or a delivery thread left running by a
// stop, which a dialog switching heads all day would pile up.
TEST(RealUvc, TwentyStartStopCyclesLeaveNoDescriptorMappingOrThread) {
  RigCamera camera(MainHead());
  ASSERT_FALSE(camera.Node().empty());
  const std::u16string name = NameOfNode(camera.Node());
  const int descriptors = CountEntries("/proc/self/fd");
  const int threads = ThreadCount();
  ASSERT_EQ(VideoMappings(), 0);
  {
    FrameLog frames;
    Stream stream(name, &frames);
    for (int cycle = 0; cycle < 20; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      ASSERT_EQ(stream->SelectDevice(name), 0);
      ASSERT_EQ(stream->StartStream(800, 600, MEDIASUBTYPE_MJPG), 0);
      ASSERT_TRUE(frames.WaitFor(frames.Count() + 1));
      EXPECT_GT(VideoMappings(), 0) << "the buffers are mapped while streaming";
      stream->StopStream();
      EXPECT_EQ(VideoMappings(), 0);
    }
  }
  EXPECT_EQ(VideoMappings(), 0);
  EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
  EXPECT_TRUE(ThreadCountReturnsTo(threads));
}

struct SnapshotCase {
  const char* name;
  int32_t width;
  int32_t height;
  MediaSubtype subtype;
};

class RealUvcSnapshot : public ::testing::TestWithParam<SnapshotCase> {};

// The snapshot is the whole frame at the stream's size: the page where the camera shows it, the
// desk around it.
TEST_P(RealUvcSnapshot, DeliversTheDocumentAtTheStreamSize) {
  const SnapshotCase& param = GetParam();
  RigCamera camera(MainHead());
  ASSERT_FALSE(camera.Node().empty());
  FrameLog frames;
  SnapshotLog snapshots;
  Stream stream(NameOfNode(camera.Node()), &frames, &snapshots);
  ASSERT_EQ(stream->SelectDevice(NameOfNode(camera.Node())), 0);
  ASSERT_EQ(stream->StartStream(param.width, param.height, param.subtype), 0);
  ASSERT_TRUE(frames.WaitFor(1));
  EXPECT_EQ(stream->TakeSnapshot(u"/tmp/snapshot.png", 0), 0);
  ASSERT_EQ(snapshots.events, 1);
  EXPECT_EQ(snapshots.width, param.width);
  EXPECT_EQ(snapshots.height, param.height);
  EXPECT_GT(snapshots.GreyAt(0.5, 0.5), 200) << "the page";
  EXPECT_LT(snapshots.GreyAt(0.03, 0.03), 90) << "the desk";
  EXPECT_LT(snapshots.GreyAt(0.97, 0.97), 90) << "the desk";
  const auto corners = DocumentCorners();
  // Just inside the page's top-left corner (towards the centre), bright; just outside, dark.
  const double ix = corners[0].first + (0.5 - corners[0].first) * 0.05;
  const double iy = corners[0].second + (0.5 - corners[0].second) * 0.05;
  const double ox = corners[0].first - (0.5 - corners[0].first) * 0.05;
  const double oy = corners[0].second - (0.5 - corners[0].second) * 0.05;
  EXPECT_GT(snapshots.GreyAt(ix, iy), 200);
  EXPECT_LT(snapshots.GreyAt(ox, oy), 90);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RealUvcSnapshot,
    ::testing::Values(SnapshotCase{"Mjpg1600x1200", 1600, 1200, MEDIASUBTYPE_MJPG},
                      SnapshotCase{"Mjpg800x600", 800, 600, MEDIASUBTYPE_MJPG},
                      SnapshotCase{"Yuy2800x600", 800, 600, MEDIASUBTYPE_YUY2}),
    ParamName());

// A camera that streams nothing: the snapshot gives up after its wait, without an event, and the
// stream carries on once frames come.
TEST(RealUvc, SnapshotTimesOutWhileTheCameraStalls) {
  RigCamera camera(MainHead());
  ASSERT_FALSE(camera.Node().empty());
  camera.Send("stall");
  FrameLog frames;
  SnapshotLog snapshots;
  Stream stream(NameOfNode(camera.Node()), &frames, &snapshots);
  ASSERT_EQ(stream->SelectDevice(NameOfNode(camera.Node())), 0);
  ASSERT_EQ(stream->StartStream(800, 600, MEDIASUBTYPE_MJPG), 0);
  const auto started = Clock::now();
  EXPECT_NE(stream->TakeSnapshot(u"/tmp/stalled.png", 0), 0);
  const auto waited = Clock::now() - started;
  EXPECT_EQ(snapshots.events, 0);
  EXPECT_EQ(frames.Count(), 0);
  EXPECT_GE(waited, milliseconds(2900));
  EXPECT_LT(waited, seconds(10));
  camera.Send("resume");
  ASSERT_TRUE(frames.WaitFor(4));  // past the warm-up frames
  EXPECT_EQ(stream->TakeSnapshot(u"/tmp/resumed.png", 0), 0);
  EXPECT_EQ(snapshots.events, 1);
}

struct BadFrameCase {
  const char* name;
  RigMode mode;
  MediaSubtype subtype;
  double cut;  // share of the blue frame that is sent
};

class RealUvcBadFrame : public ::testing::TestWithParam<BadFrameCase> {};

// A JPEG cut short and a YUYV frame with too few bytes never reach a receiver (they would show
// as a grey or torn picture); the frames after them do.
TEST_P(RealUvcBadFrame, IsSkippedAndTheStreamGoesOn) {
  const BadFrameCase& param = GetParam();
  // Slow enough that the delivery keeps up under TCG: uvcvideo drops a frame that finds every
  // buffer taken, and this test counts frames.
  RigCamera camera(MainHead(), RigPicture::kRed, 6);
  ASSERT_FALSE(camera.Node().empty());
  FrameLog frames;
  Stream stream(NameOfNode(camera.Node()), &frames);
  ASSERT_EQ(stream->SelectDevice(NameOfNode(camera.Node())), 0);
  ASSERT_EQ(stream->StartStream(param.mode.width, param.mode.height, param.subtype), 0);
  ASSERT_TRUE(frames.WaitFor(2));
  // Shows that a blue frame would be seen: a whole one is delivered.
  camera.Send("once " + FrameFile(RigPicture::kBlue, param.mode));
  ASSERT_TRUE(camera.WaitForLine("sent once"));
  ASSERT_TRUE(frames.WaitFor(frames.Count() + 2));
  ASSERT_EQ(frames.Blue(), 1) << frames.Sequence();
  for (int i = 0; i < 3; ++i) {
    camera.Send("once " + FrameFile(RigPicture::kBlue, param.mode, param.cut));
    ASSERT_TRUE(camera.WaitForLine("sent once"));
  }
  const int64_t red = frames.Red();
  ASSERT_TRUE(frames.WaitFor(frames.Count() + 3));
  EXPECT_EQ(frames.Blue(), 1) << "a broken frame was delivered: " << frames.Sequence();
  EXPECT_GE(frames.Red(), red + 3);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RealUvcBadFrame,
    ::testing::Values(
        BadFrameCase{"MjpgCutShort", {RigFormat::kMjpg, 800, 600}, MEDIASUBTYPE_MJPG, 0.5},
        BadFrameCase{"YuyvShort", {RigFormat::kYuyv, 800, 600}, MEDIASUBTYPE_YUY2, 0.6}),
    ParamName());

// An unplug while streaming: the stream ends and says so, a snapshot does not wait for it, the
// teardown leaves no thread, and the next enumeration lists the other head alone.
TEST(RealUvc, UnplugEndsTheStreamAndTheNextListingLacksThatHead) {
  RigCamera secondary(SecondaryHead());
  const int threads = ThreadCount();
  {
    RigCamera main(MainHead());
    ASSERT_FALSE(main.Node().empty());
    ASSERT_FALSE(secondary.Node().empty());
    FrameLog frames;
    SnapshotLog snapshots;
    ::testing::internal::CaptureStderr();
    {
      Stream stream(NameOfNode(main.Node()), &frames, &snapshots);
      ASSERT_EQ(stream->SelectDevice(NameOfNode(main.Node())), 0);
      ASSERT_EQ(stream->StartStream(1600, 1200, MEDIASUBTYPE_MJPG), 0);
      ASSERT_TRUE(frames.WaitFor(2));
      ASSERT_TRUE(main.Unplug());
      // The delivery thread ends by itself, before any teardown.
      EXPECT_TRUE(ThreadCountReturnsTo(threads)) << "the stream did not end";
      const int64_t count = frames.Count();
      EXPECT_FALSE(frames.WaitFor(count + 1, seconds(1))) << "frames after the unplug";
      const auto asked = Clock::now();
      EXPECT_NE(stream->TakeSnapshot(u"/tmp/unplugged.png", 0), 0);
      EXPECT_LT(Clock::now() - asked, seconds(2))
          << "the snapshot waited for a stream that is gone";
      EXPECT_EQ(snapshots.events, 0);
    }
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("camera " + main.Node() + " was unplugged: the stream has ended"),
              std::string::npos)
        << diagnostics;
  }
  EXPECT_TRUE(ThreadCountReturnsTo(threads));
  const std::vector<std::u16string> names = ListedNames();
  int mains = 0;
  int secondaries = 0;
  for (const std::u16string& name : names) {
    mains += HeadRoleOf(name) == HeadRole::kMain;
    secondaries += HeadRoleOf(name) == HeadRole::kSecondary;
  }
  EXPECT_EQ(mains, 0);
  EXPECT_EQ(secondaries, 1);
}

// --- vivid ---

TEST(RealVivid, StreamsThroughTheIoctlAndMmapPathAtASizeItOffers) {
  const std::string node = VividNode();
  ASSERT_FALSE(node.empty()) << "vivid is not loaded";
  FrameLog frames;
  SnapshotLog snapshots;
  Stream stream(NameOfNode(node), &frames, &snapshots);
  ASSERT_EQ(stream->SelectDevice(NameOfNode(node)), 0);
  ASSERT_EQ(stream->StartStream(640, 480, MEDIASUBTYPE_YUY2), 0);
  ASSERT_TRUE(frames.WaitFor(5));
  EXPECT_EQ(frames.Size(), std::make_pair(640, 480));
  EXPECT_EQ(stream->TakeSnapshot(u"/tmp/vivid.png", 0), 0);
  EXPECT_EQ(snapshots.events, 1);
  EXPECT_EQ(snapshots.width, 640);
}

struct RefusalCase {
  const char* name;
  int32_t width;
  int32_t height;
  MediaSubtype subtype;
  std::string line;
};

class RealVividRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RealVividRefusal, NamesTheRefusedFormatAndSize) {
  const std::string node = VividNode();
  ASSERT_FALSE(node.empty()) << "vivid is not loaded";
  Stream stream(NameOfNode(node));
  ASSERT_EQ(stream->SelectDevice(NameOfNode(node)), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(stream->StartStream(GetParam().width, GetParam().height, GetParam().subtype), 0);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(diagnostics.find("camera " + node + ": " + GetParam().line), std::string::npos)
      << diagnostics;
  EXPECT_EQ(VideoMappings(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealVividRefusal,
    ::testing::Values(RefusalCase{"SizeItLacks", 800, 600, MEDIASUBTYPE_YUY2,
                                  "refuses YUYV 800x600 (the driver offers YUYV "},
                      RefusalCase{"FormatItLacks", 640, 480, MEDIASUBTYPE_MJPG,
                                  "refuses MJPG 640x480 (the driver offers "}),
    ParamName());

}  // namespace
}  // namespace velmora::testing
