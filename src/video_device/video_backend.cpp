// SPDX-License-Identifier: Apache-2.0
#include "video_device/video_backend.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace velmora {
namespace {

// Used when no backend can be made: no devices, no video objects.
class NoCameraBackend final : public VideoBackend {
 public:
  int32_t InitialLib() override { return 0; }
  int32_t EnumVideoDevice() override { return 0; }
  int32_t GetDevDisplayName(std::u16string& /*name*/, int32_t /*index*/) override { return -1; }
  int32_t ReleaseLib() override { return 0; }
  IVideoOperate* CreateVideoOperate() override { return nullptr; }
};

// An unset variable is passed on as nullptr, which selects the default entry. If the chosen
// factory gives nullptr, NoCameraBackend takes over without trying another entry, so the result is
// never null.
std::unique_ptr<VideoBackend> MakeConfiguredBackend() {
  std::unique_ptr<VideoBackend> backend;
  const std::optional<std::string> choice = platform::EnvironmentVariable("VELMORA_CAMERA");
  if (const VideoBackendEntry* entry =
          ChooseVideoBackend(VideoBackendTable(), choice ? choice->c_str() : nullptr)) {
    backend = entry->make();
  }
  if (!backend) {
    backend = std::make_unique<NoCameraBackend>();
  }
  return backend;
}

std::atomic<VideoBackend*> g_testBackend{nullptr};

}  // namespace

// Names must match exactly, case included. The first default entry is only remembered while the
// search goes on, so a named entry wins wherever it stands: with a default "v4l2" listed first,
// the choice "simulated" still returns the second entry.
const VideoBackendEntry* ChooseVideoBackend(std::span<const VideoBackendEntry> table,
                                            const char* choice) {
  const VideoBackendEntry* fallback = nullptr;
  for (const VideoBackendEntry& entry : table) {
    if (choice != nullptr && std::string_view(choice) == entry.name) {
      return &entry;
    }
    if (entry.isDefault && fallback == nullptr) {
      fallback = &entry;
    }
  }
  return fallback;
}

VideoBackend& ActiveVideoBackend() {
  // The acquire load pairs with the release store in SetVideoBackendForTesting, so a thread that
  // sees the pointer also sees the backend fully built. The override is tested on every call,
  // before the configured backend is made.
  if (VideoBackend* override = g_testBackend.load(std::memory_order_acquire)) {
    return *override;
  }
  // Made on first use, thread-safely; lives until process exit.
  static const std::unique_ptr<VideoBackend> configured = MakeConfiguredBackend();
  return *configured;
}

void SetVideoBackendForTesting(VideoBackend* backend) {
  g_testBackend.store(backend, std::memory_order_release);
}

IVideoOperate* CreateVideoOperate() {
  return ActiveVideoBackend().CreateVideoOperate();
}

void ReleaseVideoObject(IVideoOperate*& video) {
  if (video == nullptr) {
    return;
  }
  video->TeardownStep1();
  video->TeardownStep2();
  video->StopStream();
  video->Release();
  // Release has freed the object; clearing the caller's own pointer makes a repeated call do
  // nothing.
  video = nullptr;
}

int32_t Tarvo_DeviceEnum::InitialLib() {
  return ActiveVideoBackend().InitialLib();
}

int32_t Tarvo_DeviceEnum::EnumVideoDevice() {
  return ActiveVideoBackend().EnumVideoDevice();
}

int32_t Tarvo_DeviceEnum::GetDevDisplayName(std::u16string& name, int32_t index) {
  return ActiveVideoBackend().GetDevDisplayName(name, index);
}

int32_t Tarvo_DeviceEnum::ReleaseLib() {
  return ActiveVideoBackend().ReleaseLib();
}

}  // namespace velmora
