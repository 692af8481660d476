// SPDX-License-Identifier: Apache-2.0
// The rig's USB cameras as a test sees them: each a process (uvc_camera.py) attached to the
// kernel's USB/IP virtual host controller, bound by the real uvcvideo driver, and told what to
// stream through its standard input. And the pictures they stream: a document on a desk, whose
// corners are known, or a plain colour.
//
// Threads: a RigCamera belongs to the test's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::testing {

enum class RigFormat { kMjpg, kYuyv };

struct RigMode {
  RigFormat format;
  int width;
  int height;
};

struct RigHead {
  int port;  // on the virtual host controller
  const char* vendor;
  const char* product;
  const char* productName;
  std::vector<RigMode> modes;
};

// The main head: MJPG at both sizes, YUYV at the small one.
RigHead MainHead();
// The secondary head: YUYV only, so that a start tries MJPG first and falls back.
RigHead SecondaryHead();

enum class RigPicture { kDocument, kRed, kBlue };

// The document's corners in the frame, as fractions of its width and height, clockwise from the
// top-left corner of the page as it is written on (the page lies turned on the desk).
std::vector<std::pair<double, double>> DocumentCorners();

// A file holding `picture` as the camera sends it in `mode`; `cut` keeps only that share of it
// (a JPEG cut short, a frame with too few rows). Made once per process under a temporary
// directory.
std::string FrameFile(RigPicture picture, const RigMode& mode, double cut = 1.0);

// The BGR picture itself, rows of width × 3 bytes.
std::vector<uint8_t> PictureBgr(RigPicture picture, int width, int height);

class RigCamera {
 public:
  // Starts the camera streaming `picture` in every mode and waits until its capture node is
  // there; Node() is empty (and the test has failed) when it does not come in time.
  // `fps`, when not 0, paces the frames whatever the driver negotiated.
  explicit RigCamera(const RigHead& head, RigPicture picture = RigPicture::kDocument,
                     double fps = 0);
  // Quits the camera and waits until its node is gone.
  ~RigCamera();
  RigCamera(const RigCamera&) = delete;
  RigCamera& operator=(const RigCamera&) = delete;

  const std::string& Node() const { return m_node; }
  // One control line (see uvc_camera.py); false once the camera has gone.
  bool Send(const std::string& line);
  // Waits for a line of the camera's output that contains `text`; false on timeout.
  bool WaitForLine(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Leaves the bus as an unplug does; true once the camera has said so and its node is gone.
  bool Unplug();

 private:
  void Start(RigPicture picture, double fps);
  bool WaitUntilGone(std::chrono::milliseconds timeout);

  RigHead m_head;
  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  std::string m_pending;
  std::string m_node;
};

// The capture node ("/dev/videoN") of the USB device with these ids, or empty.
std::string CaptureNodeOf(const std::string& vendor, const std::string& product);

}  // namespace velmora::testing
