// SPDX-License-Identifier: Apache-2.0
// The V4L2 backend against a fake UVC device: enumeration over a fixture sysfs tree, format
// negotiation, decoding, injected faults and the video object's lifecycle.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <thread>

#include "camera_test_support.h"
#include "fake_uvc_device.h"
#include "jpeg_payloads.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "video_device/frame_decoder.h"
#include "video_device/v4l2/v4l2_backend.h"
#include "video_operate_contract.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Drives V4l2Backend and FrameDecoder without a real camera. FixtureTree supplies the dev and
// sysfs files that enumeration reads, FakeUvcSystem stands in for the device, and the tests check
// results against the fake's counts of open descriptors, mapped buffers and dequeues. Tests that
// stream follow one order: add the node to both tree and fake, enumerate, take the display name,
// create a video object, select by that name, start, release. The decoding tests skip all that and
// hand byte vectors straight to FrameDecoder. V4l2Rig at the end puts the same fake under the
// shared VideoOperateContract tests.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
// Colours are in blue, green, red order, the order of the decoded frames, so index 2 is the red
// channel: 220 here and 30 in kBlue.
constexpr uint8_t kRed[3] = {20, 30, 220};
constexpr uint8_t kBlue[3] = {220, 40, 30};
constexpr uint8_t kDark[3] = {5, 5, 5};

// A temporary tree with dev/ and sys/ for one test.
class FixtureTree {
 public:
  // The process id keeps test binaries running side by side apart, and the counter keeps trees
  // within one process apart, since a test may hold several in turn.
  FixtureTree() {
    static int counter = 0;
    m_root = fs::temp_directory_path() /
             ("velmora_v4l2_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(m_root / "dev");
    fs::create_directories(m_root / "sys" / "class" / "video4linux");
  }
  // The error_code overload reports a failed removal instead of throwing, which matters in a
  // destructor: an exception leaving it would end the whole test run.
  ~FixtureTree() {
    std::error_code error;
    fs::remove_all(m_root, error);
  }
  V4l2Paths Paths() const { return {(m_root / "dev").string(), (m_root / "sys").string()}; }
  std::string Node(int number) const {
    return (m_root / "dev" / ("video" + std::to_string(number))).string();
  }
  // A device node, and its sysfs entry whose device link points at `deviceDir` (relative to
  // sys/devices) when that is not empty.
  void AddNode(int number, const std::string& deviceDir) {
    // The node is an ordinary file that only has to exist under the right name. What it can do as
    // a device comes from the FakeNode registered under the same path, so a test needs both.
    std::ofstream(Node(number)).put('\n');
    if (deviceDir.empty()) {
      return;
    }
    const fs::path entry =
        m_root / "sys" / "class" / "video4linux" / ("video" + std::to_string(number));
    fs::create_directories(entry);
    fs::create_directories(m_root / "sys" / "devices" / deviceDir);
    // The link target is relative to the entry directory: from sys/class/video4linux/video0, three
    // steps up lead to sys, and devices/ follows. Being relative, it resolves inside the fixture
    // and not in the machine's real /sys.
    fs::create_directory_symlink(fs::path("../../../devices") / deviceDir, entry / "device");
  }
  // Takes the USB device's directory, not the interface's. AddNode is given a directory one level
  // deeper (usb1/1-1/1-1:1.0), so the identifiers are found only by walking up from the device
  // link's target.
  void WriteIds(const std::string& usbDeviceDir, const std::string& vendor,
                const std::string& product) {
    const fs::path dir = m_root / "sys" / "devices" / usbDeviceDir;
    fs::create_directories(dir);
    std::ofstream(dir / "idVendor") << vendor << "\n";
    std::ofstream(dir / "idProduct") << product << "\n";
  }

 private:
  fs::path m_root;
};

// The defaults describe a streaming capture node without modes, which is enough for enumeration;
// tests that start a stream pass their modes to the fake directly.
FakeNode Node(std::string path, std::string card,
              uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
              std::vector<FakeMode> modes = {}) {
  return FakeNode{std::move(path), std::move(card), caps, std::move(modes)};
}

std::vector<uint8_t> Jpeg(const uint8_t top[3], const uint8_t bottom[3]) {
  return EncodeJpeg(TwoToneBgr(kWidth, kHeight, top, bottom), kWidth, kHeight);
}

// --- Enumeration ---

TEST(V4l2Enumeration, ListsCaptureNodesByNumberWithUsbIdentifiersFirst) {
  // Six names lie in dev/ but four cameras are expected: video1 has only the metadata capability
  // and video-extra is no node name. Nodes 2 and 3 stay in the list although no identifiers can be
  // found for them.
  FixtureTree tree;
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-1";
  const std::string hd = "pci0000:00/0000:00:14.0/usb1/1-2";
  tree.WriteIds(usb, "2e53", "4c6b");  // lower case in sysfs, upper case in the name
  tree.WriteIds(hd, "3A91", "1a2d");
  tree.AddNode(0, usb + "/1-1:1.0");
  tree.AddNode(1, usb + "/1-1:1.0");  // the same camera's metadata node
  tree.AddNode(10, hd + "/1-2:1.0");
  tree.AddNode(2, "platform/vivid.0");                             // no USB parent
  tree.AddNode(3, "");                                             // no sysfs entry at all
  std::ofstream(tree.Paths().devRoot + "/video-extra").put('\n');  // not a node name

  FakeUvcSystem fake;
  fake.AddNode(Node(tree.Node(0), "Document Camera"));
  fake.AddNode(Node(tree.Node(1), "Document Camera", V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING));
  fake.AddNode(Node(tree.Node(10), "HD VIDEO PID Cam"));
  fake.AddNode(Node(tree.Node(2), "Virtual Camera"));
  fake.AddNode(Node(tree.Node(3), "Bare Node"));

  V4l2Backend backend(fake, tree.Paths());
  ASSERT_EQ(backend.EnumVideoDevice(), 4);
  std::vector<std::string> names;
  // The index passed here is a position in the enumerated list, not a node number: index 3 is
  // video10.
  for (int32_t i = 0; i < 4; ++i) {
    std::u16string name;
    ASSERT_EQ(backend.GetDevDisplayName(name, i), 0);
    names.push_back(platform::WideToUtf8(name));
  }
  EXPECT_EQ(names[0], "VID_2E53&PID_4C6B Document Camera (" + tree.Node(0) + ")");
  EXPECT_EQ(names[1], "Virtual Camera (" + tree.Node(2) + ")");
  EXPECT_EQ(names[2], "Bare Node (" + tree.Node(3) + ")");
  // Ordered by node number, not by name: video10 after video3.
  EXPECT_EQ(names[3], "VID_3A91&PID_1A2D HD VIDEO PID Cam (" + tree.Node(10) + ")");
  // Index 4 is one past the last of the four entries. The call has to fail and leave the caller's
  // string as it was, hence the non-empty start value.
  std::u16string untouched = u"kept";
  EXPECT_NE(backend.GetDevDisplayName(untouched, 4), 0);
  EXPECT_EQ(untouched, u"kept");
  EXPECT_EQ(fake.OpenDescriptors(), 0) << "enumeration leaves no node open";
}

TEST(V4l2Enumeration, MalformedIdentifiersGiveANameWithoutThem) {
  FixtureTree tree;
  // A malformed vendor drops the whole VID/PID prefix, even though the product id beside it is
  // well formed; the camera itself is still listed.
  tree.WriteIds("usb1/1-1", "2e5", "4c6b");  // three digits
  tree.AddNode(0, "usb1/1-1/1-1:1.0");
  FakeUvcSystem fake;
  fake.AddNode(Node(tree.Node(0), "Odd Camera"));
  V4l2Backend backend(fake, tree.Paths());
  ASSERT_EQ(backend.EnumVideoDevice(), 1);
  std::u16string name;
  ASSERT_EQ(backend.GetDevDisplayName(name, 0), 0);
  EXPECT_EQ(platform::WideToUtf8(name), "Odd Camera (" + tree.Node(0) + ")");
}

// uvcvideo names a camera "<product>: <function>" in a 32-byte field; a long product string is
// cut there ("Document Camera main: Docu"), and sysfs has it whole.
TEST(V4l2Enumeration, ACutCardNameGivesWayToTheUsbProductString) {
  struct Case {
    std::string card;
    std::string product;  // empty: no product file
    std::string shown;
  };
  const std::string cut = "Document Camera main: Document ";  // 31 bytes, the field's limit
  // Guards the test data: card is 32 bytes with its terminating zero, so only a name of exactly 31
  // characters looks cut. A shorter literal would quietly turn the first two cases into the third.
  ASSERT_EQ(cut.size(), sizeof(v4l2_capability{}.card) - 1);
  const std::vector<Case> cases = {
      {cut, "Document Camera main", "Document Camera main"},
      {cut, "", cut},                                               // nothing better known
      {"Short Cam: Function", "Short Cam", "Short Cam: Function"},  // whole: kept as it is
  };
  // Each case builds its own tree, fake and backend, so a product file written for one case can't
  // be seen by the next. The second case also shows that the blank at the end of the cut name is
  // kept, giving two spaces before the bracket.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card + " / " + c.product);
    FixtureTree tree;
    tree.WriteIds("usb1/1-1", "2e53", "4c6b");
    if (!c.product.empty()) {
      std::ofstream(tree.Paths().sysfsRoot + "/devices/usb1/1-1/product") << c.product << "\n";
    }
    tree.AddNode(0, "usb1/1-1/1-1:1.0");
    FakeUvcSystem fake;
    fake.AddNode(Node(tree.Node(0), c.card));
    V4l2Backend backend(fake, tree.Paths());
    ASSERT_EQ(backend.EnumVideoDevice(), 1);
    std::u16string name;
    ASSERT_EQ(backend.GetDevDisplayName(name, 0), 0);
    EXPECT_EQ(platform::WideToUtf8(name),
              "VID_2E53&PID_4C6B " + c.shown + " (" + tree.Node(0) + ")");
  }
}

// --- Format negotiation ---

struct NegotiationCase {
  // Read by ParamName() to label the instantiated test, so names have to be unique within a suite
  // and hold only characters gtest accepts in a test name.
  const char* name;
  std::vector<FakeMode> modes;
  int32_t width;
  int32_t height;
  MediaSubtype subtype;
  // Whether StartStream is expected to return 0 and leave the fake streaming; when false, the
  // start must also leave no buffer mapped.
  bool streams;
};

class V4l2Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(V4l2Negotiation, StreamsOnlyAtExactlyTheRequestedFormatAndSize) {
  const NegotiationCase& param = GetParam();
  FixtureTree tree;
  tree.AddNode(0, "");
  FakeUvcSystem fake;
  fake.AddNode({tree.Node(0), "Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, param.modes});
  V4l2Backend backend(fake, tree.Paths());
  ASSERT_EQ(backend.EnumVideoDevice(), 1);
  std::u16string name;
  backend.GetDevDisplayName(name, 0);
  IVideoOperate* video = backend.CreateVideoOperate();
  ASSERT_EQ(video->SelectDevice(name), 0);
  const int32_t result = video->StartStream(param.width, param.height, param.subtype);
  // Only success or failure is compared, not the error value; the value goes into the message to
  // help when a case breaks.
  EXPECT_EQ(result == 0, param.streams) << "result " << result;
  EXPECT_EQ(fake.Streaming(), param.streams);
  if (!param.streams) {
    EXPECT_EQ(fake.MappedBuffers(), 0) << "a refused start maps nothing";
  }
  // Release is called without a StopStream before it, so on the accepted cases it has to end the
  // stream, unmap the buffers and close the node by itself.
  video->Release();
  EXPECT_EQ(fake.OpenDescriptors(), 0);
  EXPECT_EQ(fake.MappedBuffers(), 0);
}

const FakeMode kMjpgLarge{V4L2_PIX_FMT_MJPEG, 1600, 1200};
const FakeMode kYuyvLarge{V4L2_PIX_FMT_YUYV, 1600, 1200};
// Stands for a driver that answers a request for 1600x1200 with a size of its own. VIDIOC_S_FMT
// may succeed with changed values, so the backend has to compare what came back with what it asked
// for.
const FakeMode kMjpgHd{V4L2_PIX_FMT_MJPEG, 1280, 720};

INSTANTIATE_TEST_SUITE_P(
    Cases, V4l2Negotiation,
    ::testing::Values(
        NegotiationCase{
            "MjpgAccepted", {kYuyvLarge, kMjpgLarge}, 1600, 1200, MEDIASUBTYPE_MJPG, true},
        NegotiationCase{
            "MjpgRefusedByYuyvOnlyCamera", {kYuyvLarge}, 1600, 1200, MEDIASUBTYPE_MJPG, false},
        NegotiationCase{
            "YuyvAcceptedAfterMjpgRefusal", {kYuyvLarge}, 1600, 1200, MEDIASUBTYPE_YUY2, true},
        NegotiationCase{
            "SizeAdjustedByDriverCountsAsRefused", {kMjpgHd}, 1600, 1200, MEDIASUBTYPE_MJPG, false},
        NegotiationCase{"UnknownSubtypeRefused", {kMjpgLarge}, 1600, 1200, MediaSubtype{}, false},
        NegotiationCase{"NonPositiveSizeRefused", {kMjpgLarge}, 0, 1200, MEDIASUBTYPE_MJPG, false}),
    ParamName());

// A start that fails says which call failed and with which errno, not merely that the format was
// refused: a camera that times out at VIDIOC_STREAMON is not a camera without that size.
struct StartFailureCase {
  const char* name;
  // The ioctl request that is made to fail once. With 0 nothing is injected, and the failure has
  // to come from the modes the camera offers.
  unsigned long request;  // 0: no injected failure
  int error;
  std::vector<FakeMode> modes;
  std::string line;  // what the diagnostic line must hold after "camera <node>: "
};

class V4l2StartFailure : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(V4l2StartFailure, NamesTheFailedCallAndItsErrno) {
  const StartFailureCase& param = GetParam();
  FixtureTree tree;
  tree.AddNode(0, "");
  FakeUvcSystem fake;
  fake.AddNode({tree.Node(0), "Cam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, param.modes});
  V4l2Backend backend(fake, tree.Paths());
  ASSERT_EQ(backend.EnumVideoDevice(), 1);
  std::u16string name;
  backend.GetDevDisplayName(name, 0);
  IVideoOperate* video = backend.CreateVideoOperate();
  ASSERT_EQ(video->SelectDevice(name), 0);
  if (param.request != 0) {
    // Armed after SelectDevice and just before the start, so that the failure falls into
    // StartStream and not into an earlier call.
    fake.FailNextRequest(param.request, param.error);
  }
  ::testing::internal::CaptureStderr();
  // Every case asks for MJPG at 1600x1200. stderr is captured around this call alone, so the line
  // found must come from this start and not from enumeration or selection.
  const int32_t result = video->StartStream(1600, 1200, MEDIASUBTYPE_MJPG);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(result, 0);
  EXPECT_NE(diagnostics.find("velmora: camera " + tree.Node(0) + ": " + param.line),
            std::string::npos)
      << diagnostics;
  EXPECT_EQ(fake.MappedBuffers(), 0) << "a failed start gives its buffers back";
  // The camera is usable again at once.
  EXPECT_EQ(video->StartStream(1600, 1200, MEDIASUBTYPE_MJPG) == 0, param.request != 0);
  video->Release();
  EXPECT_EQ(fake.OpenDescriptors(), 0);
  EXPECT_EQ(fake.MappedBuffers(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, V4l2StartFailure,
    ::testing::Values(
        StartFailureCase{"StreamOnTimedOut",
                         VIDIOC_STREAMON,
                         ETIMEDOUT,
                         {kMjpgLarge},
                         "VIDIOC_STREAMON failed: " + std::string(std::strerror(ETIMEDOUT)) +
                             " (errno " + std::to_string(ETIMEDOUT) + ")"},
        StartFailureCase{"NoMemoryForBuffers",
                         VIDIOC_REQBUFS,
                         ENOMEM,
                         {kMjpgLarge},
                         "VIDIOC_REQBUFS failed: " + std::string(std::strerror(ENOMEM))},
        StartFailureCase{"FormatBusy",
                         VIDIOC_S_FMT,
                         EBUSY,
                         {kMjpgLarge},
                         "VIDIOC_S_FMT failed: " + std::string(std::strerror(EBUSY))},
        StartFailureCase{"SizeNotOffered",
                         0,
                         0,
                         {kMjpgHd},
                         "refuses MJPG 1600x1200 (the driver offers MJPG 1280x720 in its place)"}),
    ParamName());

// --- Decoding ---

struct MjpgCase {
  const char* name;
  // Turns the intact JPEG into the decoder's input. It takes its vector by value, so a case may
  // resize or append freely without touching the original that the reference was decoded from.
  std::function<std::vector<uint8_t>(std::vector<uint8_t>)> mutate;
  bool decodes;
};

class MjpgDecoding : public ::testing::TestWithParam<MjpgCase> {};

TEST_P(MjpgDecoding, DecodesCleanFramesAndRefusesBrokenOnes) {
  const std::vector<uint8_t> jpeg = Jpeg(kRed, kBlue);
  ASSERT_FALSE(jpeg.empty());
  // Reference: TurboJPEG's own decode of the untouched frame, into padded rows.
  const int32_t stride = FrameStride(kWidth);
  std::vector<uint8_t> reference(FrameBytes(kWidth, kHeight));
  tjhandle handle = tjInitDecompress();
  // Flags of 0 give top-down rows and TurboJPEG's default decoding. The frames are compared byte
  // for byte below, so a decoder using other flags, such as a faster upsampling, could fail here
  // although its picture looks right.
  ASSERT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), reference.data(), kWidth, stride,
                          kHeight, TJPF_BGR, 0),
            0);
  tjDestroy(handle);

  FrameDecoder decoder;
  // The reference starts as zeros and this buffer as 0x77, so a byte that neither decode writes
  // shows up as a difference instead of matching by chance.
  std::vector<uint8_t> frame(FrameBytes(kWidth, kHeight), 0x77);
  const std::vector<uint8_t> input = GetParam().mutate(jpeg);
  EXPECT_EQ(decoder.DecodeMjpg(input.data(), input.size(), kWidth, kHeight, frame.data()),
            GetParam().decodes);
  if (GetParam().decodes) {
    EXPECT_EQ(frame, reference);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MjpgDecoding,
    ::testing::Values(
        MjpgCase{"Complete", [](std::vector<uint8_t> j) { return j; }, true},
        // UVC cameras leave the Huffman tables out; the standard ones apply.
        MjpgCase{"WithoutHuffmanTables",
                 [](std::vector<uint8_t> j) { return StripHuffmanTables(j); }, true},
        MjpgCase{"ZeroPaddedAfterEnd",
                 [](std::vector<uint8_t> j) {
                   j.resize(j.size() + 300, 0);
                   return j;
                 },
                 true},
        MjpgCase{"GarbageAfterEnd",
                 [](std::vector<uint8_t> j) {
                   // The tail holds 0xFF 0x00, which is a stuffed byte and no marker, and 0xD8
                   // without its 0xFF, so bytes that resemble markers after the end must not upset
                   // the decoder.
                   j.insert(j.end(), {0x12, 0xFF, 0x00, 0xD8, 0x7F});
                   return j;
                 },
                 true},
        // A frame cut short by a lost packet: never delivered half grey.
        MjpgCase{"Truncated",
                 [](std::vector<uint8_t> j) {
                   j.resize(j.size() / 2);
                   return j;
                 },
                 false},
        MjpgCase{"TruncatedButEndMarkerAppended",
                 [](std::vector<uint8_t> j) {
                   // Cuts the scan and then closes it with FF D9, the JPEG end marker. Looking for
                   // that marker at the end is therefore not enough to accept a frame; the missing
                   // picture data has to be noticed too.
                   j.resize(j.size() * 2 / 3);
                   j.push_back(0xFF);
                   j.push_back(0xD9);
                   return j;
                 },
                 false},
        MjpgCase{"NotAJpeg",
                 [](std::vector<uint8_t> j) { return std::vector<uint8_t>(j.size(), 0x42); },
                 false},
        MjpgCase{"Empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }, false}),
    ParamName());

// A failed frame must not spoil the decoder for the frames after it.
TEST(MjpgDecoding, DecodesAgainAfterABrokenFrame) {
  const std::vector<uint8_t> jpeg = Jpeg(kRed, kBlue);
  std::vector<uint8_t> truncated(jpeg.begin(),
                                 jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2));
  FrameDecoder decoder;
  std::vector<uint8_t> frame(FrameBytes(kWidth, kHeight));
  // One decoder is used throughout, so failures and successes alternate: a broken frame is also
  // met right after a good one, and not only by a fresh decoder.
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(
        decoder.DecodeMjpg(truncated.data(), truncated.size(), kWidth, kHeight, frame.data()));
    EXPECT_TRUE(decoder.DecodeMjpg(jpeg.data(), jpeg.size(), kWidth, kHeight, frame.data()));
  }
}

// The 64x48 JPEG is asked for as 128x96 with a buffer that is large enough for it, so the refusal
// rests on the size in the JPEG header. A plain TEST may share the name with the TEST_P fixture
// above, because the instantiated tests run as Cases/MjpgDecoding.
TEST(MjpgDecoding, RefusesAFrameOfAnotherSize) {
  const std::vector<uint8_t> jpeg = Jpeg(kRed, kBlue);
  FrameDecoder decoder;
  std::vector<uint8_t> frame(FrameBytes(kWidth * 2, kHeight * 2));
  EXPECT_FALSE(decoder.DecodeMjpg(jpeg.data(), jpeg.size(), kWidth * 2, kHeight * 2, frame.data()));
}

TEST(YuyvDecoding, MatchesOpenCvIntoPaddedRows) {
  // 62 pixels: rows of 186 bytes padded to 188, and source rows with 8 bytes of driver padding.
  constexpr int kW = 62;
  constexpr int kH = 10;
  // 62 * 2 + 8 = 132 bytes per source row, 1320 for the ten rows. A decoder that took rows as 124
  // bytes would drift further from OpenCV's result with each row.
  constexpr int kBytesPerLine = kW * 2 + 8;
  std::vector<uint8_t> yuyv(static_cast<size_t>(kBytesPerLine) * kH);
  // The fixed seed makes every run see the same bytes. Random values also reach colours outside
  // the BGR range, so clamping is compared as well.
  std::mt19937 random(7);
  for (uint8_t& byte : yuyv) {
    byte = static_cast<uint8_t>(random());
  }
  cv::Mat expected;
  cv::cvtColor(cv::Mat(kH, kW, CV_8UC2, yuyv.data(), kBytesPerLine), expected,
               cv::COLOR_YUV2BGR_YUY2);
  std::vector<uint8_t> frame(FrameBytes(kW, kH));
  ASSERT_TRUE(
      FrameDecoder::DecodeYuyv(yuyv.data(), yuyv.size(), kW, kH, kBytesPerLine, frame.data()));
  // Wraps the frame with its 188-byte stride, so the comparison covers the 186 picture bytes of
  // each row and leaves the padding out. A maximum norm of 0 means that every channel of every
  // pixel is equal.
  const cv::Mat got(kH, kW, CV_8UC3, frame.data(), FrameStride(kW));
  EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
  // 1319 bytes still hold all the pixels, since only padding of the last row is missing, yet the
  // full 132 * 10 bytes are required.
  EXPECT_FALSE(
      FrameDecoder::DecodeYuyv(yuyv.data(), yuyv.size() - 1, kW, kH, kBytesPerLine, frame.data()))
      << "a short buffer is refused";
}

// --- A streaming fake camera ---

class V4l2Streaming : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend was already constructed over the tree without nodes; it finds this one because
    // EnumVideoDevice looks only when called. The node must therefore be added before that call.
    m_tree.AddNode(0, "");
    m_fake.AddNode({m_tree.Node(0),
                    "Cam",
                    V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                    {{V4L2_PIX_FMT_MJPEG, kWidth, kHeight}, {V4L2_PIX_FMT_YUYV, kWidth, kHeight}}});
    ASSERT_EQ(m_backend.EnumVideoDevice(), 1);
    m_backend.GetDevDisplayName(m_name, 0);
  }

  // A video object with `receiver` and `listener` registered, streaming MJPG.
  IVideoOperate* Start(IStreamReciver* receiver, IEventListener* listener) {
    IVideoOperate* video = m_backend.CreateVideoOperate();
    video->Initialize();
    // Listener and receiver are registered before the stream starts, so the first delivered frame
    // is already counted.
    video->RegisterEventListener(listener);
    video->AddStreamReceiver(receiver);
    // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_EQ(video->SelectDevice(m_name), 0);
    EXPECT_EQ(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_MJPG), 0);
    return video;
  }

  // The backend is built from the tree and the fake, so both are declared before it and outlive
  // it. The receiver and listener come after it and are destroyed first, which is why the tests
  // release the video object in their body, while both still exist.
  FixtureTree m_tree;
  FakeUvcSystem m_fake;
  V4l2Backend m_backend{m_fake, m_tree.Paths(),
                        V4l2Options{/*warmupFrames=*/3, std::chrono::milliseconds(2000), 4,
                                    /*pollTimeoutMs=*/20}};
  std::u16string m_name;
  CountingReceiver m_receiver;
  RecordingListener m_listener;
};

TEST_F(V4l2Streaming, DeliversTopDownBgrAndSkipsFramesThatDoNotDecode) {
  const std::vector<uint8_t> good = Jpeg(kRed, kBlue);
  std::vector<uint8_t> truncated = good;
  truncated.resize(good.size() / 2);
  // Good, truncated, good: three dequeues but two deliveries. The truncated frame sits in the
  // middle, so the last delivery also proves that the stream went on after it. The warm-up of 3
  // frames does not hold deliveries back, or none would arrive.
  m_fake.QueueFrame(good);
  m_fake.QueueFrame(truncated);
  m_fake.QueueFrame(good);
  IVideoOperate* video = Start(&m_receiver, &m_listener);
  ASSERT_TRUE(m_receiver.WaitFor(2));
  // Once the fake has handed out all three and the stream is joined, exactly the two good ones
  // came.
  ASSERT_TRUE(m_fake.WaitForFramesDequeued(3, std::chrono::seconds(10)));
  video->StopStream();
  EXPECT_EQ(m_fake.FramesDequeued(), 3);
  EXPECT_EQ(m_receiver.Count(), 2);
  const auto last = m_receiver.LastFrame();
  EXPECT_EQ(last.width, kWidth);
  EXPECT_EQ(last.height, kHeight);
  EXPECT_EQ(last.length, static_cast<int32_t>(FrameBytes(kWidth, kHeight)));
  // Red on top, blue at the bottom, in blue-green-red byte order.
  EXPECT_NEAR(last.topLeft[2], kRed[2], 12);
  EXPECT_NEAR(last.topLeft[0], kRed[0], 12);
  EXPECT_NEAR(last.bottomLeft[0], kBlue[0], 12);
  video->Release();
}

TEST_F(V4l2Streaming, RetriesDequeueAfterEintrAndEagain) {
  // The errors are queued before the start, so the delivery thread meets all four before its first
  // frame. The exact count of 4 below shows that each was retried once and none ended the stream.
  m_fake.InjectDequeueErrors({EINTR, EAGAIN, EINTR, EAGAIN});
  IVideoOperate* video = Start(&m_receiver, &m_listener);
  m_fake.QueueFrame(Jpeg(kRed, kBlue));
  EXPECT_TRUE(m_receiver.WaitFor(1));
  EXPECT_EQ(m_fake.FailedDequeues(), 4);
  video->Release();
}

// A driver that keeps reporting an error state, or readiness, with nothing to dequeue must not keep
// the delivery thread spinning: the stream ends after a bounded number of failed attempts. (Empty
// readiness used to be retried for ever: millions of polls a second.)
struct EmptyPollCase {
  const char* name;
  // A pointer to the fake's switch for the fault, so that one test body serves both kinds.
  void (FakeUvcSystem::*fault)(bool on);
};

// V4l2Streaming already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class V4l2EmptyPoll : public V4l2Streaming, public ::testing::WithParamInterface<EmptyPollCase> {};

TEST_P(V4l2EmptyPoll, EndsDeliveryAfterBoundedAttempts) {
  // The fault is switched on only after a successful start, so it hits the running delivery thread
  // and not StartStream.
  IVideoOperate* video = Start(&m_receiver, &m_listener);
  (m_fake.*GetParam().fault)(true);
  ASSERT_TRUE(m_fake.WaitForFailedDequeues(51, std::chrono::seconds(10)));
  // Then the thread has given up: no further attempt comes.
  const int64_t failed = m_fake.FailedDequeues();
  EXPECT_FALSE(m_fake.WaitForFailedDequeues(failed + 1, std::chrono::milliseconds(200)));
  // Together with the wait for 51 above this pins the count to exactly 51 attempts. A changed
  // retry limit in the backend needs both numbers changed.
  EXPECT_LE(failed, 51);
  video->Release();
}

INSTANTIATE_TEST_SUITE_P(Faults, V4l2EmptyPoll,
                         ::testing::Values(EmptyPollCase{"PollError", &FakeUvcSystem::SetPollError},
                                           EmptyPollCase{"ReadinessWithNothingToDequeue",
                                                         &FakeUvcSystem::SetEmptyReadiness}),
                         velmora::testing::ParamName());

TEST_F(V4l2Streaming, UnplugEndsDeliveryWithOneLineAndTeardownStaysSafe) {
  m_fake.SetRepeatingFrame(Jpeg(kRed, kBlue));
  IVideoOperate* video = Start(&m_receiver, &m_listener);
  ASSERT_TRUE(m_receiver.WaitFor(5));
  ::testing::internal::CaptureStderr();
  m_fake.Unplug();
  // The delivery thread meets ENODEV and ends, and says so; no frame follows.
  ASSERT_TRUE(m_fake.WaitForFailedDequeues(1, std::chrono::seconds(10)));
  // The count is taken after the failed dequeue has been seen, so frames delivered before the
  // unplug are in it and only a later one could break the next check.
  const int64_t count = m_receiver.Count();
  EXPECT_FALSE(m_receiver.WaitFor(count + 1, std::chrono::milliseconds(100)));
  // A snapshot does not wait out its bound for a stream that is gone, and sends nothing.
  EXPECT_NE(video->TakeSnapshot(u"/tmp/x.jpg", 0), 0);
  EXPECT_TRUE(m_listener.Events().empty());
  video->TeardownStep1();  // the delivery thread is joined: its line is written
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("velmora: camera " + m_tree.Node(0) +
                                                          " was unplugged: the stream has ended"),
            std::string::npos);
  // Teardown, StopStream and Release follow one another on a stream that has already ended by
  // itself: each has to cope with work that is already done, and the counters must still reach
  // zero.
  video->TeardownStep2();
  video->StopStream();
  video->Release();
  EXPECT_EQ(m_fake.OpenDescriptors(), 0);
  EXPECT_EQ(m_fake.MappedBuffers(), 0);
}

TEST_F(V4l2Streaming, RestartsOnTheSameNodeWithAnotherFormat) {
  m_fake.SetRepeatingFrame(Jpeg(kRed, kBlue));
  IVideoOperate* video = Start(&m_receiver, &m_listener);
  ASSERT_TRUE(m_receiver.WaitFor(1));
  // Stopping first matters for the frame change below: the new bytes are not a JPEG, and the old
  // ones are not YUYV, so neither may reach a stream of the other format.
  video->StopStream();
  EXPECT_EQ(m_fake.MappedBuffers(), 0);
  // YUYV frames of the same size: all bytes 128 are mid grey.
  m_fake.SetRepeatingFrame(std::vector<uint8_t>(kWidth * kHeight * 2, 128));
  ASSERT_EQ(video->StartStream(kWidth, kHeight, MEDIASUBTYPE_YUY2), 0);
  EXPECT_EQ(m_fake.LastFormat().pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
  // The receiver keeps counting across the restart, so the wait is for two more frames than it has
  // now; waiting for 2 could be met by the MJPG frames alone.
  const int64_t base = m_receiver.Count();
  ASSERT_TRUE(m_receiver.WaitFor(base + 2));
  // Luma 128 in video range becomes (128 - 16) * 1.164, about 130, while chroma 128 adds no
  // colour; hence a tolerance of 3 and not 0.
  EXPECT_NEAR(m_receiver.LastFrame().topLeft[1], 128, 3);
  video->Release();
}

// --- The contract every video object keeps ---

class V4l2Rig final : public CameraRig {
 public:
  explicit V4l2Rig(std::chrono::milliseconds snapshotWait)
      : m_backend(m_fake, m_tree.Paths(),
                  V4l2Options{/*warmupFrames=*/3, snapshotWait, 4, /*pollTimeoutMs=*/20}) {
    m_tree.AddNode(0, "");
    m_fake.AddNode({m_tree.Node(0),
                    "Cam",
                    V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                    {{V4L2_PIX_FMT_MJPEG, kWidth, kHeight}}});
  }
  IVideoOperate* Create() override { return m_backend.CreateVideoOperate(); }
  // Spells the display name out as card and node path, the form enumeration gives to a camera
  // without USB identifiers, so it has to change along with that form.
  std::u16string Name() const override {
    return u"Cam (" + platform::Utf8ToWide(m_tree.Node(0)) + u")";
  }
  // A name that merely spells a node path is not a device.
  std::u16string NotAName() const override {
    return u"Cam (" + platform::Utf8ToWide(m_tree.Node(1)) + u")";
  }
  int32_t Width() const override { return kWidth; }
  int32_t Height() const override { return kHeight; }
  MediaSubtype Subtype() const override { return MEDIASUBTYPE_MJPG; }
  // Must equal the warmupFrames given to the backend in the constructor, as SendFrames sends this
  // many dark frames.
  int32_t WarmupFrames() const override { return 3; }
  void SendFrames() override {
    for (int i = 0; i < WarmupFrames(); ++i) {
      // Dark frames fill the warm-up, and the red and blue picture follows for as long as the
      // stream runs. A snapshot taken too early is therefore dark and can be told apart.
      m_fake.QueueFrame(Jpeg(kDark, kDark));
    }
    m_fake.SetRepeatingFrame(Jpeg(kRed, kBlue));
  }
  bool IsGoodFrame(const RecordingListener::Event& event) const override {
    // Looks at the red channel of the top left corner. A dark warm-up frame has about 5 there,
    // some 215 away from kRed's 220, so it fails this check clearly.
    return std::abs(event.topLeft[2] - kRed[2]) <= 12;
  }
  void ExpectEverythingReturned() const override {
    EXPECT_FALSE(m_fake.Streaming());
    EXPECT_EQ(m_fake.OpenDescriptors(), 0);
    EXPECT_EQ(m_fake.MappedBuffers(), 0);
  }

 private:
  FixtureTree m_tree;
  FakeUvcSystem m_fake;
  V4l2Backend m_backend;
};

// A plain function, because CameraRigFactory is given a pointer to it. Each call builds a rig with
// its own tree, fake and backend, and the caller chooses how long a snapshot may wait.
std::unique_ptr<CameraRig> MakeV4l2Rig(std::chrono::milliseconds snapshotWait) {
  return std::make_unique<V4l2Rig>(snapshotWait);
}

INSTANTIATE_TEST_SUITE_P(Backends, VideoOperateContract,
                         ::testing::Values(CameraRigFactory{"V4l2Fake", &MakeV4l2Rig}),
                         ParamName());

}  // namespace
}  // namespace velmora::testing
