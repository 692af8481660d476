// SPDX-License-Identifier: Apache-2.0
// velmora-camera: the integrator's first check that a camera is seen, and with which identifiers.
//
//   velmora-camera --list
//   velmora-camera --device N --size WxH [--format MJPG|YUY2] [--frames K] [--snapshot OUT]
//
// Honours VELMORA_CAMERA (e.g. "simulated"). Without --format the head is started as the capture
// dialog starts it: MJPG first, YUY2 if that is refused. The same source builds velmora-camera.exe
// on Windows, where names are printed in the system's code page and paths are read in it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "capture/cx_image.h"
#include "command_line.h"
#include "platform/text_conversion.h"
#include "video_device/video_device.h"

namespace {

using velmora::FrameInfo;
using velmora::IEventListener;
using velmora::IStreamReciver;
using velmora::IVideoOperate;
using velmora::MediaSubtype;
using Clock = std::chrono::steady_clock;

constexpr const char* kTool = "velmora-camera";
constexpr const char* kUsage =
    "usage: velmora-camera --list\n"
    "       velmora-camera --device N --size WxH [--format MJPG|YUY2] [--frames K]"
    " [--snapshot OUT]\n"
    "  --list          the cameras the library sees, with the identifiers the dialog matches\n"
    "  --device N      stream camera N (as --list numbers them) at --size, as the dialog does\n"
    "  --format        MJPG or YUY2 (default: MJPG, then YUY2 when MJPG is refused)\n"
    "  --frames K      frames to count for the frame rate (default 50)\n"
    "  --snapshot OUT  save a snapshot, in the format OUT's last three letters name\n"
    "  --help, --version\n";

// The defaults double as "not given": device -1 and width 0 are what ParseArguments tests for, an
// empty format lets Stream try both formats, and an empty snapshot path skips the snapshot.
struct Options {
  bool list = false;
  int32_t device = -1;
  int32_t width = 0;
  int32_t height = 0;
  std::optional<MediaSubtype> format;
  int32_t frames = 50;
  std::string snapshot;
};

bool ParseInt(const char* text, int32_t& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  // The whole text must be a number, so "12a" is refused because parsing stops at the 'a'. The
  // upper bound also catches input too long for a long, which strtol turns into LONG_MAX. On
  // refusal the value keeps what it had.
  if (end == text || *end != '\0' || parsed < 0 || parsed > 1'000'000) {
    return false;
  }
  value = static_cast<int32_t>(parsed);
  return true;
}

bool ParseSize(const std::string& text, int32_t& width, int32_t& height) {
  // Splits at the first x: "1600x1200" gives 1600 and 1200. In "16x12x3" the second part is
  // "12x3", which ParseInt refuses. The width may already be written when the height fails, so the
  // results count only on true.
  const size_t x = text.find_first_of("xX");
  return x != std::string::npos && ParseInt(text.substr(0, x).c_str(), width) &&
         ParseInt(text.substr(x + 1).c_str(), height) && width > 0 && height > 0;
}

// Fills `options` from the command line; false with `error` naming the argument and why.
bool ParseArguments(int argc, char** argv, Options& options, std::string& error) {
  using velmora::tools::Missing;
  using velmora::tools::Refused;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--list") {
      options.list = true;
      continue;
    }
    // Names are checked before the value is looked for, so an unknown last argument is reported as
    // unknown and not as lacking a value.
    if (argument != "--device" && argument != "--size" && argument != "--format" &&
        argument != "--frames" && argument != "--snapshot") {
      error = argument + ": unknown argument";
      return false;
    }
    if (i + 1 >= argc) {
      error = Missing(argument);
      return false;
    }
    // Steps over the value, so the loop goes on with the next option. An option given twice keeps
    // its later value.
    const std::string value = argv[++i];
    if (argument == "--device") {
      if (!ParseInt(value.c_str(), options.device)) {
        error = Refused(argument, value, "a camera number from --list");
        return false;
      }
    } else if (argument == "--size") {
      if (!ParseSize(value, options.width, options.height)) {
        error = Refused(argument, value, "WIDTHxHEIGHT, such as 1600x1200");
        return false;
      }
    } else if (argument == "--format") {
      if (value == "MJPG") {
        options.format = velmora::MEDIASUBTYPE_MJPG;
      } else if (value == "YUY2") {
        options.format = velmora::MEDIASUBTYPE_YUY2;
      } else {
        error = Refused(argument, value, "MJPG or YUY2");
        return false;
      }
    } else if (argument == "--frames") {
      if (!ParseInt(value.c_str(), options.frames) || options.frames < 1) {
        error = Refused(argument, value, "a whole number from 1");
        return false;
      }
    } else {
      options.snapshot = value;
    }
  }
  // Equal means both or neither were given: --list with a device is true == true, and an empty
  // command line is false == false.
  if (options.list == (options.device >= 0)) {
    error = "expected either --list or --device N";
    return false;
  }
  // A width of 0 can only mean that --size was absent, since ParseSize refuses zero.
  if (options.device >= 0 && options.width == 0) {
    error = "--device: expected --size WxH with it";
    return false;
  }
  return true;
}

// Counts frames and notes when the first and the last wanted one arrived (delivery thread).
class FrameCounter final : public IStreamReciver {
 public:
  explicit FrameCounter(int32_t wanted) : m_wanted(wanted) {}
  int32_t ReceiveFrame(const uint8_t*, int32_t width, int32_t height, int32_t) override {
    std::lock_guard lock(m_mutex);
    ++m_count;
    if (m_count == 1) {
      m_first = Clock::now();
    }
    // Equality, not "at least": frames keep coming after the wanted one and must not move the end
    // time. With one wanted frame, this and the test above both hold for the same frame.
    if (m_count == m_wanted) {
      m_last = Clock::now();
      m_width = width;
      m_height = height;
      m_done.notify_all();
    }
    return 0;
  }
  // Frames per second between the first and the wanted frame, or nothing on timeout.
  std::optional<double> Wait(std::chrono::seconds timeout, int32_t& width, int32_t& height) {
    std::unique_lock lock(m_mutex);
    // The predicate is checked before sleeping, so frames that all arrived before this call still
    // count.
    if (!m_done.wait_for(lock, timeout, [&] { return m_count >= m_wanted; })) {
      return std::nullopt;
    }
    width = m_width;
    height = m_height;
    const double seconds = std::chrono::duration<double>(m_last - m_first).count();
    // N frames span N - 1 intervals: 50 frames over 1.96 s give 49 / 1.96 = 25 fps. A single frame
    // has no interval and gives 0.0, which still tells the caller that it came.
    return m_wanted > 1 && seconds > 0 ? (m_wanted - 1) / seconds : 0.0;
  }
  // Takes the lock because frames may still be arriving on the delivery thread while Stream
  // reports a timeout.
  int32_t Count() {
    std::lock_guard lock(m_mutex);
    return m_count;
  }

 private:
  const int32_t m_wanted;
  std::mutex m_mutex;
  std::condition_variable m_done;
  int32_t m_count = 0;
  // Size of the wanted frame as delivered, which Stream prints instead of the size asked for.
  int32_t m_width = 0;
  int32_t m_height = 0;
  Clock::time_point m_first;
  Clock::time_point m_last;
};

// Saves the snapshot with the picture class, in the format the path's extension names.
class SnapshotSaver final : public IEventListener {
 public:
  int32_t OnEvent(uint32_t code, const void* payload, const void* extra) override {
    if (code != velmora::EVT_PHOTO_CAPTURED || payload == nullptr || extra == nullptr) {
      return 0;
    }
    const auto* frame = static_cast<const FrameInfo*>(payload);
    const auto& path = *static_cast<const std::u16string*>(extra);
    velmora::CxImage image;
    const uint32_t format = velmora::FormatCodeForPath(path);
    // Each step runs only if the one before succeeded, so m_saved is true only after Save itself
    // has. The JPEG quality is set for JPEG alone, and other formats pass straight on to Save.
    m_saved =
        image.CreateFromArray(frame->pixels, static_cast<uint32_t>(frame->width),
                              static_cast<uint32_t>(frame->height), 24,
                              static_cast<uint32_t>(velmora::FrameStride(frame->width)), true) &&
        (format != velmora::CxImage::kFormatJpeg || image.SetJpegQuality(60)) &&
        image.Save(path, format);
    m_width = frame->width;
    m_height = frame->height;
    // Counted even when saving failed, so that Stream can tell "no frame came" from "could not
    // save".
    ++m_events;
    return 0;
  }
  int m_events = 0;
  bool m_saved = false;
  int32_t m_width = 0;
  int32_t m_height = 0;
};

// A display name as the console shows it: UTF-8 on Linux, the system's code page on Windows.
std::string ConsoleText(const std::u16string& text) {
#ifdef _WIN32
  return velmora::platform::WideToSystemCodePage(text);
#else
  return velmora::platform::WideToUtf8(text);
#endif
}

const char* SubtypeName(const MediaSubtype& subtype) {
  // Two names are enough: ParseArguments and Stream use no other subtypes.
  return subtype == velmora::MEDIASUBTYPE_MJPG ? "MJPG" : "YUY2";
}

int List(velmora::Tarvo_DeviceEnum& devices, int32_t count) {
  if (count == 0) {
    std::printf("no camera found\n");
  }
  // A camera whose name cannot be read is left out, but the others keep their index, which is the
  // number --device takes.
  for (int32_t i = 0; i < count; ++i) {
    std::u16string name;
    if (devices.GetDevDisplayName(name, i) == 0) {
      std::printf("%d: %s\n", i, ConsoleText(name).c_str());
    }
  }
  return 0;
}

// Opens the camera, starts it, measures the frame rate and takes the snapshot if one is wanted.
// Early returns stand only before the video object exists; later failures set the status and fall
// through to the release at the end.
int Stream(velmora::Tarvo_DeviceEnum& devices, int32_t count, const Options& options) {
  std::u16string name;
  if (count == 0) {
    std::fprintf(stderr, "no camera found\n");
    return 1;
  }
  // Valid numbers run from 0 to count - 1; with two cameras, 2 is already refused, before its name
  // is asked for.
  if (options.device >= count || devices.GetDevDisplayName(name, options.device) != 0) {
    std::fprintf(stderr, "no device %d (%d found)\n", options.device, count);
    return 1;
  }
  IVideoOperate* video = velmora::CreateVideoOperate();
  if (video == nullptr) {
    std::fprintf(stderr, "the camera backend made no video object\n");
    return 1;
  }
  FrameCounter counter(options.frames);
  SnapshotSaver saver;
  video->Initialize();
  video->RegisterEventListener(&saver);
  // Registered before the stream starts, so the count includes the first frame delivered.
  video->AddStreamReceiver(&counter);
  int status = 0;
  std::printf("device %d: %s\n", options.device, ConsoleText(name).c_str());
  if (video->SelectDevice(name) != 0) {
    std::fprintf(stderr, "cannot open the device\n");
    status = 1;
  }
  std::optional<MediaSubtype> used;
  if (status == 0) {
    // The backend names the call that failed in its own "velmora:" line; this one names the
    // attempts and their results.
    std::string attempts;
    // Records the subtype on success and otherwise adds to the list of failures: if both attempts
    // return -1, the message reads "MJPG -1, YUY2 -1".
    const auto attempt = [&](const MediaSubtype& subtype) {
      const int32_t result = video->StartStream(options.width, options.height, subtype);
      if (result == 0) {
        used = subtype;
      } else {
        attempts += std::string(attempts.empty() ? "" : ", ") + SubtypeName(subtype) + " " +
                    std::to_string(result);
      }
    };
    attempt(options.format.value_or(velmora::MEDIASUBTYPE_MJPG));
    // The fallback is only for a format left open; one named with --format is tried alone.
    if (!used && !options.format) {
      attempt(velmora::MEDIASUBTYPE_YUY2);
    }
    if (!used) {
      std::fprintf(stderr, "the camera did not start at %dx%d (StartStream returned %s)\n",
                   options.width, options.height, attempts.c_str());
      status = 1;
    }
  }
  if (used) {
    std::printf("format: %s %dx%d\n", SubtypeName(*used), options.width, options.height);
    int32_t width = 0;
    int32_t height = 0;
    // Ten seconds to get going plus time for a rate of 5 fps: the default 50 frames give 10 + 10 =
    // 20 s. The division is whole, so fewer than 5 frames add nothing.
    const auto timeout = std::chrono::seconds(10 + options.frames / 5);
    if (const auto rate = counter.Wait(timeout, width, height)) {
      std::printf("frames: %d of %dx%d at %.1f fps\n", options.frames, width, height, *rate);
    } else {
      std::fprintf(stderr, "only %d of %d frames within %llds\n", counter.Count(), options.frames,
                   static_cast<long long>(timeout.count()));
      status = 1;
    }
    // Also tried after the frame count timed out, since the stream is still started; the status
    // stays 1 in that case.
    if (!options.snapshot.empty()) {
      const std::u16string path = velmora::platform::SystemCodePageToWide(options.snapshot);
      video->TakeSnapshot(path, 0);
      // The result is read from the saver, which the event fills in before TakeSnapshot returns.
      if (saver.m_events == 1 && saver.m_saved) {
        std::printf("snapshot: %dx%d saved to %s\n", saver.m_width, saver.m_height,
                    options.snapshot.c_str());
      } else {
        // The first message has no %s, and printf-style functions ignore the surplus argument.
        std::fprintf(
            stderr,
            saver.m_events == 0 ? "snapshot: no frame came\n" : "snapshot: could not save %s\n",
            options.snapshot.c_str());
        status = 1;
      }
    }
  }
  // Must come before the return: counter and saver are locals still registered with the video
  // object, and they are destroyed when this function ends.
  velmora::ReleaseVideoObject(video);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Each line as soon as it is printed, also into a pipe: a run cut short still shows how far it
  // came.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Comes before parsing, which would refuse --help as an unknown argument, and before the device
  // library is started.
  if (const std::optional<int> answered =
          velmora::tools::AnswerHelpOrVersion(argc, argv, kTool, kUsage)) {
    return *answered;
  }
  Options parsed;
  std::string error;
  if (!ParseArguments(argc, argv, parsed, error)) {
    return velmora::tools::UsageError(kTool, error, kUsage);
  }
  const Options* options = &parsed;
  velmora::Tarvo_DeviceEnum devices;
  devices.InitialLib();
  const int32_t count = devices.EnumVideoDevice();
  int status = 0;
  // Only a negative count is a failure here. Zero goes on to List, which reports it and exits 0,
  // or to Stream, which exits 1.
  if (count < 0) {
    std::fprintf(stderr, "device enumeration failed (%d)\n", count);
    status = 1;
  } else {
    status = options->list ? List(devices, count) : Stream(devices, count, *options);
  }
  // Reached on failure as well, and after Stream has let go of its video object.
  devices.ReleaseLib();
  return status;
}
