// SPDX-License-Identifier: Apache-2.0
#include "rig_camera.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>

#include "build_tree_path.h"
#include "jpeg_payloads.h"

// Plays a USB document camera to the tests. Pictures of a page on a desk, or of one flat colour,
// are computed, encoded for each mode the head offers and written to frame files, and a Python
// child process gets those paths on its command line. The child takes orders on its standard input
// and reports on its standard output, while sysfs shows when the driver has made or dropped the
// video node. Construction waits for that node, and destruction ends the child and waits for the
// node to go.
extern char** environ;

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The page on the desk, in pixels of a 1600 × 1200 frame: its centre, half its sides and how far
// it is turned (degrees, clockwise on screen).
constexpr double kCentreX = 800;
constexpr double kCentreY = 600;
constexpr double kHalfWidth = 480;
constexpr double kHalfHeight = 330;
constexpr double kTurn = 10;
constexpr double kPi = 3.14159265358979323846;

const char* FormatWord(RigFormat format) {
  return format == RigFormat::kMjpg ? "mjpg" : "yuyv";
}

std::string ModeWord(const RigMode& mode) {
  return std::string(FormatWord(mode.format)) + ":" + std::to_string(mode.width) + "x" +
         std::to_string(mode.height);
}

// Packed YUYV (BT.601, video range) of a BGR picture.
std::vector<uint8_t> Yuyv(const std::vector<uint8_t>& bgr, int width, int height) {
  // Two neighbouring pixels share one U and one V, the mean of the pair, so four bytes hold two
  // pixels. The width must be even, as each step reads two pixels of the row. White gives a luma
  // of (220 * 255 + 128 >> 8) + 16 = 235, and any grey gives 128 for both U and V.
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 2) {
      const uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
      int luma[2];
      int u = 0;
      int v = 0;
      for (int i = 0; i < 2; ++i) {
        const int b = p[i * 3];
        const int g = p[i * 3 + 1];
        const int r = p[i * 3 + 2];
        luma[i] = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
        u += ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
        v += ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
      }
      uint8_t* o = &out[(static_cast<size_t>(y) * width + x) * 2];
      o[0] = static_cast<uint8_t>(luma[0]);
      o[1] = static_cast<uint8_t>(u / 2);
      o[2] = static_cast<uint8_t>(luma[1]);
      o[3] = static_cast<uint8_t>(v / 2);
    }
  }
  return out;
}

// Made on the first call and kept for the process, so all frame files land together. mkdtemp
// writes the final name into the pattern itself; if it fails, /tmp is used.
const fs::path& FrameDirectory() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "velmora-rig-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp");
  }();
  return dir;
}

// A file that cannot be opened gives an empty line, so a video node without USB ids simply fails
// to match in CaptureNodeOf.
std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// sysfs prints USB ids in lower-case hex while the heads spell them in capitals. Taking each
// character as unsigned char keeps toupper defined for values above 127.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

RigHead MainHead() {
  return {
      0,
      "2E53",
      "4C6B",
      "Document Camera main",
      {{RigFormat::kMjpg, 1600, 1200}, {RigFormat::kMjpg, 800, 600}, {RigFormat::kYuyv, 800, 600}}};
}

RigHead SecondaryHead() {
  return {1, "2E53", "7D20", "Document Camera secondary", {{RigFormat::kYuyv, 800, 600}}};
}

// Corners as fractions of the frame, so they hold at any 4:3 size, in the order top left, top
// right, bottom right, bottom left of the page itself. With y pointing down, this rotation turns
// clockwise on screen: the top left corner (-480, -330) lands near (385, 192), which is (0.240,
// 0.160).
std::vector<std::pair<double, double>> DocumentCorners() {
  const double c = std::cos(kTurn * kPi / 180);
  const double s = std::sin(kTurn * kPi / 180);
  std::vector<std::pair<double, double>> corners;
  for (const auto& [px, py] : std::vector<std::pair<double, double>>{{-kHalfWidth, -kHalfHeight},
                                                                     {kHalfWidth, -kHalfHeight},
                                                                     {kHalfWidth, kHalfHeight},
                                                                     {-kHalfWidth, kHalfHeight}}) {
    corners.emplace_back((kCentreX + px * c - py * s) / 1600, (kCentreY + px * s + py * c) / 1200);
  }
  return corners;
}

std::vector<uint8_t> PictureBgr(RigPicture picture, int width, int height) {
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  if (picture != RigPicture::kDocument) {
    const uint8_t red[3] = {30, 30, 220};
    const uint8_t blue[3] = {220, 40, 30};
    // Both tones get the same colour, which makes the picture flat. Bytes are in the order blue,
    // green, red.
    return TwoToneBgr(width, height, picture == RigPicture::kRed ? red : blue,
                      picture == RigPicture::kRed ? red : blue);
  }
  // One scale serves both axes, so a mode must have the 4:3 shape of 1600 × 1200. At 800 × 600 it
  // is 0.5, and pixel (400, 300) maps back to the page's centre.
  const double scale = width / 1600.0;
  const double c = std::cos(kTurn * kPi / 180);
  const double s = std::sin(kTurn * kPi / 180);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Back into the page's own coordinates.
      const double dx = x / scale - kCentreX;
      const double dy = y / scale - kCentreY;
      // The inverse of the rotation in DocumentCorners; the two must change together, or the
      // reported corners leave the drawn page.
      const double px = dx * c + dy * s;
      const double py = -dx * s + dy * c;
      // A desk shading from 35 to 75, a page of 225 to 239 with a faint grain: as a camera sees
      // them, not flat fills (an operator looking at the window counts colours to tell a live
      // picture from an empty one).
      const int grain = (x / 3 + y / 5) % 15;
      int grey = 35 + 40 * (x + y) / (width + height);
      if (std::abs(px) <= kHalfWidth && std::abs(py) <= kHalfHeight) {
        grey = 225 + grain;
        // A dark title across the top of the page: what shows that the crop stands upright.
        if (py > -kHalfHeight + 50 && py < -kHalfHeight + 110 && px > -kHalfWidth + 80 &&
            px < kHalfWidth * 0.2) {
          grey = 15 + grain;
        }
      }
      uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = p[1] = p[2] = static_cast<uint8_t>(grey);
      // A dark, colourful sticker on the desk, clear of the page: what tells an operator looking
      // at the window that the picture is live (the window's own colours are greys).
      const double fx = static_cast<double>(x) / width;
      const double fy = static_cast<double>(y) / height;
      // Placed in fractions of the frame, not in page coordinates. The page's leftmost corner lies
      // at about 0.169 of the width, so the sticker, ending at 0.15, stays off it.
      if (fx > 0.03 && fx < 0.15 && fy > 0.82 && fy < 0.96) {
        p[0] = static_cast<uint8_t>(120 * (fy - 0.82) / 0.14);  // blue down
        p[1] = 0;
        p[2] = static_cast<uint8_t>(120 * (fx - 0.03) / 0.12);  // red across
      }
    }
  }
  return bgr;
}

// Each combination of picture, mode and cut is drawn and encoded once per process, then served
// from the map. The cut is the share of the encoded bytes to keep: 0.5 leaves 480000 of the 960000
// bytes of an 800 × 600 YUYV frame. It is keyed in thousandths, so cuts closer than that can share
// a file.
std::string FrameFile(RigPicture picture, const RigMode& mode, double cut) {
  static std::map<std::tuple<int, int, int, int, int>, std::string> made;
  const auto key = std::make_tuple(static_cast<int>(picture), static_cast<int>(mode.format),
                                   mode.width, mode.height, static_cast<int>(cut * 1000));
  if (const auto found = made.find(key); found != made.end()) {
    return found->second;
  }
  const std::vector<uint8_t> bgr = PictureBgr(picture, mode.width, mode.height);
  std::vector<uint8_t> bytes = mode.format == RigFormat::kMjpg
                                   ? EncodeJpeg(bgr, mode.width, mode.height)
                                   : Yuyv(bgr, mode.width, mode.height);
  bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * cut));
  const fs::path path =
      FrameDirectory() / (std::to_string(static_cast<int>(picture)) + "-" + ModeWord(mode) + "-" +
                          std::to_string(static_cast<int>(cut * 1000)) + ".frame");
  // The temporary stream closes at the end of this statement, so the file is written out before
  // its path is handed on.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  made[key] = path.string();
  return path.string();
}

// Give both ids in capitals, since just the sysfs side is converted. The result is empty when
// nothing matches or the directory cannot be read; the error-code overloads keep a node that
// vanishes during the walk from throwing.
std::string CaptureNodeOf(const std::string& vendor, const std::string& product) {
  std::error_code error;
  for (fs::directory_iterator it("/sys/class/video4linux", error), end; !error && it != end;
       it.increment(error)) {
    // The USB device is the parent of the interface the node's device link names; a camera has
    // a capture node (index 0) and a metadata node.
    const fs::path usb = it->path() / "device" / "..";
    if (Upper(ReadLine(usb / "idVendor")) == vendor &&
        Upper(ReadLine(usb / "idProduct")) == product && ReadLine(it->path() / "index") == "0") {
      return "/dev/" + it->path().filename().string();
    }
  }
  return {};
}

// The work sits in Start because gtest's ASSERT macros return from the function, which a
// constructor does not allow. A failed start therefore still leaves an object, and callers check
// that its node is not empty.
RigCamera::RigCamera(const RigHead& head, RigPicture picture, double fps) : m_head(head) {
  Start(picture, fps);
}

void RigCamera::Start(RigPicture picture, double fps) {
  const RigHead& head = m_head;
  const char* script = std::getenv("VELMORA_UVC_CAMERA");
  std::vector<std::string> arguments = {
      "/usr/bin/python3",
      script != nullptr ? script
                        : velmora::testing::BuildTreePath(VELMORA_UVC_CAMERA_SCRIPT).string(),
      "--port",
      std::to_string(head.port),
      "--vid",
      head.vendor,
      "--pid",
      head.product,
      "--product",
      head.productName,
      "--fps",
      std::to_string(fps)};
  for (const RigMode& mode : head.modes) {
    arguments.push_back("--mode");
    arguments.push_back(ModeWord(mode) + ":" + FrameFile(picture, mode));
  }
  // These pointers refer into the strings of arguments, which must not change or grow until the
  // spawn is done.
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  int input[2];
  int output[2];
  // Close-on-exec keeps these pipe ends out of other children. Otherwise a second camera would
  // hold the first one's input open, and closing it here would not signal end of file. The dup2
  // copies below lose the flag, so the child keeps its own two.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  // Stored before the checks below, so the destructor closes both ends even when the start fails.
  m_input = input[1];
  m_output = output[0];
  ASSERT_EQ(spawned, 0) << "cannot start " << argv[1];
  ASSERT_TRUE(WaitForLine("attached")) << head.productName << " did not attach";
  // One deadline covers both waits below, for the sysfs entry and for the device file.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (m_node.empty() && Clock::now() < deadline) {
    m_node = CaptureNodeOf(head.vendor, head.product);
    if (m_node.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // sysfs has no event to wait on
    }
  }
  ASSERT_FALSE(m_node.empty()) << "uvcvideo made no capture node for " << head.productName;
  // The node exists a moment before udev-less devtmpfs has it and the driver is ready for opens.
  while (!fs::exists(m_node) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

RigCamera::~RigCamera() {
  if (m_pid > 0) {
    Send("quit");
    ::close(m_input);
    m_input = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // waitpid gives 0 while the child still runs. After 10 seconds it is killed and then waited
    // for without a limit, so no zombie remains.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
    // Waiting here keeps the next camera with the same ids from finding this one's old node.
    EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(20)))
        << m_head.productName << " is still on the bus";
  }
  if (m_input >= 0) {
    ::close(m_input);
  }
  if (m_output >= 0) {
    ::close(m_output);
  }
}

// The process must ignore SIGPIPE, as the test suite sets up: writing to a camera that has exited
// then returns false instead of ending the process.
bool RigCamera::Send(const std::string& line) {
  const std::string text = line + "\n";
  return m_input >= 0 &&
         ::write(m_input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Matches text anywhere in a line and drops the lines read before the match. What follows the
// match stays in m_pending for the next call, and lines already held there are searched before the
// timeout counts.
bool RigCamera::WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    for (size_t end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
      const std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || m_output < 0) {
      return false;
    }
    pollfd ready{m_output, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) {
      return false;
    }
    char buffer[512];
    const ssize_t got = ::read(m_output, buffer, sizeof(buffer));
    if (got <= 0) {
      return false;  // the camera has exited
    }
    // A read may end in the middle of a line, so the piece waits here until its newline arrives.
    m_pending.append(buffer, static_cast<size_t>(got));
  }
}

// The child keeps running after the detach, and the destructor still has to end it.
bool RigCamera::Unplug() {
  return Send("detach") && WaitForLine("detached") && WaitUntilGone(std::chrono::seconds(20));
}

// The search goes by vendor and product alone, so another attached camera with the same ids would
// keep this waiting until the timeout.
bool RigCamera::WaitUntilGone(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!CaptureNodeOf(m_head.vendor, m_head.product).empty()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace velmora::testing
