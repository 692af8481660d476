// The Media Foundation camera backend: real UVC cameras through the system's capture service, on
// Windows the default. Its logic runs against any MfSystem, so that tests drive it with a fake
// camera on every system.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "video_device/media_foundation/mf_system.h"
#include "video_device/video_backend.h"

namespace velmora {

struct MfOptions {
  // Frames after each start that reach the receivers but not a snapshot, while exposure settles.
  int32_t warmupFrames = 3;
  // How long TakeSnapshot waits for the first good frame.
  std::chrono::milliseconds snapshotWait{3000};
};

// Threads: enumeration and CreateVideoOperate come from the dialog's thread, which enters COM and
// Media Foundation for the length of each enumeration (keeping the host's apartment as it is).
// The device list is guarded by m_mutex all the same, because video objects look links up in it.
// The backend must outlive every video object it made (the configured backend lives until process
// exit).
class MfBackend final : public VideoBackend {
 public:
  explicit MfBackend(MfSystem& system, MfOptions options = {});

  int32_t InitialLib() override;
  // The number of devices; -1 when COM or Media Foundation cannot start or the enumeration fails.
  int32_t EnumVideoDevice() override;
  int32_t GetDevDisplayName(std::u16string& name, int32_t index) override;
  int32_t ReleaseLib() override;
  IVideoOperate* CreateVideoOperate() override;

  // The symbolic link of the device with this display name, from the last enumeration or, failing
  // that, a fresh one; empty when no device has that name. Only enumerated devices are opened.
  std::u16string LinkOfDisplayName(const std::u16string& name);

  MfSystem& System() { return m_system; }
  const MfOptions& Options() const { return m_options; }

 private:
  struct Entry {
    std::u16string displayName;
    std::u16string symbolicLink;
  };
  // A fresh enumeration on the calling thread; false when it failed.
  bool Enumerate(std::vector<Entry>& entries);

  MfSystem& m_system;
  const MfOptions m_options;
  std::mutex m_mutex;
  std::vector<Entry> m_devices;  // guarded by m_mutex
};

}  // namespace velmora
