// SPDX-License-Identifier: Apache-2.0
#include "video_device/media_foundation/mf_backend.h"

#include <new>
#include <utility>

#include "video_device/media_foundation/mf_device_names.h"
#include "video_device/media_foundation/mf_video.h"

namespace velmora {

MfBackend::MfBackend(MfSystem& system, MfOptions options) : m_system(system), m_options(options) {}

int32_t MfBackend::InitialLib() {
  return 0;
}

bool MfBackend::Enumerate(std::vector<DeviceList::Entry>& entries) {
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
  std::vector<DeviceList::Entry> entries;
  bool listed = false;
  try {
    listed = Enumerate(entries);
  } catch (const std::bad_alloc&) {
    listed = false;
  }
  if (!listed) {
    m_devices.Replace({});
    return -1;
  }
  return m_devices.Replace(std::move(entries));
}

int32_t MfBackend::GetDevDisplayName(std::u16string& name, int32_t index) {
  return m_devices.DisplayName(index, name);
}

int32_t MfBackend::ReleaseLib() {
  return 0;
}

IVideoOperate* MfBackend::CreateVideoOperate() {
  return new (std::nothrow) MfVideo(*this);
}

std::u16string MfBackend::LinkOfDisplayName(const std::u16string& name) {
  return m_devices.Find(name,
                        [&](std::vector<DeviceList::Entry>& fresh) { return Enumerate(fresh); });
}

}  // namespace velmora
