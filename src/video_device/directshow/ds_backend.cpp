// SPDX-License-Identifier: Apache-2.0
#include "video_device/directshow/ds_backend.h"

#include <new>
#include <utility>

#include "video_device/directshow/ds_video.h"
#include "video_device/usb_device_names.h"

namespace velmora {

DsBackend::DsBackend(DsSystem& system, DsOptions options) : m_system(system), m_options(options) {}

int32_t DsBackend::InitialLib() {
  return 0;
}

bool DsBackend::Enumerate(std::vector<DeviceList::Entry>& entries) {
  entries.clear();
  const std::unique_ptr<DsThreadScope> scope = m_system.EnterThread();
  if (!scope) {
    return false;
  }
  std::vector<DsDevice> devices;
  if (m_system.EnumerateDevices(devices) != 0) {
    return false;
  }
  std::vector<std::u16string> names;
  for (const DsDevice& device : devices) {
    names.push_back(CameraDisplayName(device.devicePath, device.friendlyName));
  }
  MakeDisplayNamesUnique(names);
  for (size_t i = 0; i < devices.size(); ++i) {
    entries.push_back({std::move(names[i]), devices[i].location});
  }
  return true;
}

int32_t DsBackend::EnumVideoDevice() {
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

int32_t DsBackend::GetDevDisplayName(std::u16string& name, int32_t index) {
  return m_devices.DisplayName(index, name);
}

int32_t DsBackend::ReleaseLib() {
  return 0;
}

IVideoOperate* DsBackend::CreateVideoOperate() {
  return new (std::nothrow) DsVideo(*this);
}

std::u16string DsBackend::LocationOfDisplayName(const std::u16string& name) {
  return m_devices.Find(name,
                        [&](std::vector<DeviceList::Entry>& fresh) { return Enumerate(fresh); });
}

}  // namespace velmora
