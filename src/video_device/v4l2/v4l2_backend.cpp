// SPDX-License-Identifier: Apache-2.0
#include "video_device/v4l2/v4l2_backend.h"

#include <new>
#include <utility>

#include "video_device/v4l2/v4l2_video.h"

namespace velmora {

// Ties the backend interface to the V4L2 node scan. EnumVideoDevice scans and replaces the stored
// device list, which GetDevDisplayName then reads by index and PathOfDisplayName searches by name.
// The system object is held by reference, so it must outlive the backend.
V4l2Backend::V4l2Backend(V4l2System& system, V4l2Paths paths, V4l2Options options)
    : m_system(system), m_paths(std::move(paths)), m_options(options) {}

int32_t V4l2Backend::InitialLib() {
  return 0;
}

namespace {

using DeviceList = NamedDeviceList<std::string>;

// A scan that finds no camera still returns true, with `entries` left as it was; EnumVideoDevice
// ignores the result.
bool Enumerate(V4l2System& system, const V4l2Paths& paths,
               std::vector<DeviceList::Entry>& entries) {
  for (V4l2Device& device : EnumerateV4l2Devices(system, paths)) {
    entries.push_back({std::move(device.displayName), std::move(device.path)});
  }
  return true;
}

}  // namespace

int32_t V4l2Backend::EnumVideoDevice() {
  std::vector<DeviceList::Entry> entries;
  Enumerate(m_system, m_paths, entries);
  return m_devices.Replace(std::move(entries));
}

int32_t V4l2Backend::GetDevDisplayName(std::u16string& name, int32_t index) {
  return m_devices.DisplayName(index, name);
}

int32_t V4l2Backend::ReleaseLib() {
  return 0;
}

IVideoOperate* V4l2Backend::CreateVideoOperate() {
  // When memory runs out this gives null instead of throwing.
  return new (std::nothrow) V4l2Video(*this);
}

std::string V4l2Backend::PathOfDisplayName(const std::u16string& name) {
  return m_devices.Find(name, [&](std::vector<DeviceList::Entry>& fresh) {
    return Enumerate(m_system, m_paths, fresh);
  });
}

std::unique_ptr<VideoBackend> MakeV4l2Backend() {
  return std::make_unique<V4l2Backend>(RealV4l2System(), V4l2Paths{});
}

}  // namespace velmora
