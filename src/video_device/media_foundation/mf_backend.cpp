#include "video_device/media_foundation/mf_backend.h"

#include <new>

#include "video_device/media_foundation/mf_device_names.h"
#include "video_device/media_foundation/mf_video.h"

namespace velmora {

MfBackend::MfBackend(MfSystem& system, MfOptions options) : m_system(system), m_options(options) {}

int32_t MfBackend::InitialLib() {
  return 0;
}

bool MfBackend::Enumerate(std::vector<Entry>& entries) {
  entries.clear();
  const std::unique_ptr<MfThreadScope> scope = m_system.EnterThread();
  if (!scope) {
    return false;
  }
  std::vector<MfDevice> devices;
  if (m_system.EnumerateDevices(devices) != 0) {
    return false;
  }
  const std::vector<std::u16string> names = DisplayNamesOf(devices);
  for (size_t i = 0; i < devices.size(); ++i) {
    entries.push_back({names[i], devices[i].symbolicLink});
  }
  return true;
}

int32_t MfBackend::EnumVideoDevice() {
  std::vector<Entry> entries;
  bool listed = false;
  try {
    listed = Enumerate(entries);
  } catch (const std::bad_alloc&) {
    listed = false;
  }
  std::lock_guard lock(m_mutex);
  m_devices = listed ? std::move(entries) : std::vector<Entry>{};
  return listed ? static_cast<int32_t>(m_devices.size()) : -1;
}

int32_t MfBackend::GetDevDisplayName(std::u16string& name, int32_t index) {
  std::lock_guard lock(m_mutex);
  if (index < 0 || static_cast<size_t>(index) >= m_devices.size()) {
    return -1;
  }
  name = m_devices[static_cast<size_t>(index)].displayName;
  return 0;
}

int32_t MfBackend::ReleaseLib() {
  return 0;
}

IVideoOperate* MfBackend::CreateVideoOperate() {
  return new (std::nothrow) MfVideo(*this);
}

std::u16string MfBackend::LinkOfDisplayName(const std::u16string& name) {
  auto find = [&](const std::vector<Entry>& entries) -> std::u16string {
    for (const Entry& entry : entries) {
      if (entry.displayName == name) {
        return entry.symbolicLink;
      }
    }
    return {};
  };
  {
    std::lock_guard lock(m_mutex);
    if (std::u16string link = find(m_devices); !link.empty()) {
      return link;
    }
  }
  // Not kept: the indices the dialog holds refer to the last EnumVideoDevice.
  std::vector<Entry> fresh;
  return Enumerate(fresh) ? find(fresh) : std::u16string();
}

}  // namespace velmora
