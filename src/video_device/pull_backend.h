// SPDX-License-Identifier: Apache-2.0
// The base of the camera backends whose video objects pull samples from the system (Media
// Foundation, DirectShow; pull_stream_video.h): the device list with its display names, the
// enumeration inside the system's per-thread scope, the open of a device in the type a start asks
// for, and the video objects. A backend adds what is its own: the names of its devices, its choice
// among a device's media types, and the layout of the chosen one.
//
// Threads: enumeration and CreateVideoOperate come from the dialog's thread, which enters the
// system for the length of each enumeration (keeping the host's apartment as it is). Video objects
// look locations up in the device list (named_device_list.h guards itself) from the dialog's
// thread, and call EnterThread and OpenStream on their stream threads. The backend must outlive
// every video object it made (the configured backend lives until process exit).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "video_device/named_device_list.h"
#include "video_device/pull_source.h"
#include "video_device/pull_stream_video.h"
#include "video_device/video_backend.h"

namespace velmora {

struct PullOptions {
  // Frames after each start that reach the receivers but not a snapshot, while exposure settles.
  int32_t warmupFrames = 3;
  // How long TakeSnapshot waits for the first good frame.
  std::chrono::milliseconds snapshotWait{3000};
};

class PullBackend : public VideoBackend {
 public:
  using DeviceList = NamedDeviceList<std::u16string>;

  PullBackend(const PullBackend&) = delete;
  PullBackend& operator=(const PullBackend&) = delete;

  int32_t InitialLib() final;
  // The number of devices; -1 when the system cannot start or the enumeration fails.
  int32_t EnumVideoDevice() final;
  int32_t GetDevDisplayName(std::u16string& name, int32_t index) final;
  int32_t ReleaseLib() final;
  IVideoOperate* CreateVideoOperate() final;

  // Where the device with this display name is opened, from the last enumeration or, failing
  // that, a fresh one; empty when no device has that name. Only enumerated devices are opened.
  std::u16string LocationOfDisplayName(const std::u16string& name);

  const PullOptions& Options() const { return m_options; }
  // The name of the video objects' stream threads.
  const char* ThreadName() const { return m_threadName; }

  // --- the system's own steps ---
  // Starts the system's libraries on the calling thread; nullptr when they cannot start.
  virtual std::unique_ptr<PullThreadScope> EnterThread() = 0;
  // On a stream thread inside its scope: opens the device at `request.location` and sets the type
  // that a stream of exactly the requested size and subtype uses. kPullStarted with `source` set
  // and `format` filled, else the start result (a source opened on the way is destroyed here).
  virtual int32_t OpenStream(const PullRequest& request, std::unique_ptr<PullSource>& source,
                             PullFormat& format) = 0;

 protected:
  // `threadName` names the stream threads (a string literal).
  PullBackend(PullOptions options, const char* threadName);
  // Inside the calling thread's scope: the devices as the system lists them, each with its
  // display name (unique in the list) and location, in the system's order; false when the system
  // fails to list them.
  virtual bool ListDevices(std::vector<DeviceList::Entry>& entries) = 0;

 private:
  // A fresh enumeration on the calling thread; false when it failed.
  bool Enumerate(std::vector<DeviceList::Entry>& entries);

  const PullOptions m_options;
  const char* const m_threadName;
  DeviceList m_devices;
};

// A pull backend over one system's interface (pull_source.h).
template <typename Device, typename MediaType>
class SystemPullBackend : public PullBackend {
 public:
  using System = PullSystem<Device, MediaType>;

  std::unique_ptr<PullThreadScope> EnterThread() final { return m_system.EnterThread(); }

  // Opens the device, chooses its media type (Choose) and sets it.
  int32_t OpenStream(const PullRequest& request, std::unique_ptr<PullSource>& source,
                     PullFormat& format) final {
    std::unique_ptr<typename System::Source> opened;
    if (m_system.OpenSource(request.location, opened) != 0 || !opened) {
      return kPullOpenFailed;
    }
    std::vector<MediaType> types;
    if (opened->MediaTypes(types) != 0) {
      return kPullNoSuchType;
    }
    const MediaType* chosen = Choose(types, request);
    if (chosen == nullptr) {
      return kPullNoSuchType;
    }
    if (opened->SetType(chosen->index) != 0) {
      return kPullTypeRefused;
    }
    format = FormatOf(*chosen);
    source = std::move(opened);
    return kPullStarted;
  }

 protected:
  SystemPullBackend(System& system, PullOptions options, const char* threadName)
      : PullBackend(options, threadName), m_system(system) {}

  // The entries of the listed devices, in their order: unique display names and locations.
  virtual void NameDevices(const std::vector<Device>& devices,
                           std::vector<DeviceList::Entry>& entries) const = 0;
  // The type a stream of exactly the requested size and subtype uses; nullptr when none fits.
  virtual const MediaType* Choose(const std::vector<MediaType>& types,
                                  const PullRequest& request) const = 0;
  // How the samples of `type` are laid out.
  virtual PullFormat FormatOf(const MediaType& type) const = 0;

 private:
  bool ListDevices(std::vector<DeviceList::Entry>& entries) final {
    std::vector<Device> devices;
    if (m_system.EnumerateDevices(devices) != 0) {
      return false;
    }
    NameDevices(devices, entries);
    return true;
  }

  System& m_system;
};

}  // namespace velmora
