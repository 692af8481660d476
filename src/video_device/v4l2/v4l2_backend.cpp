#include "video_device/v4l2/v4l2_backend.h"

#include <new>

#include "video_device/v4l2/v4l2_video.h"

namespace velmora {

V4l2Backend::V4l2Backend(V4l2System& system, V4l2Paths paths, V4l2Options options)
    : m_system(system), m_paths(std::move(paths)), m_options(options) {}

int32_t V4l2Backend::InitialLib() {
  return 0;
}

int32_t V4l2Backend::EnumVideoDevice() {
  std::vector<V4l2Device> devices = EnumerateV4l2Devices(m_system, m_paths);
  std::lock_guard lock(m_mutex);
  m_devices = std::move(devices);
  return static_cast<int32_t>(m_devices.size());
}

int32_t V4l2Backend::GetDevDisplayName(std::u16string& name, int32_t index) {
  std::lock_guard lock(m_mutex);
  if (index < 0 || static_cast<size_t>(index) >= m_devices.size()) {
    return -1;
  }
  name = m_devices[static_cast<size_t>(index)].displayName;
  return 0;
}

int32_t V4l2Backend::ReleaseLib() {
  return 0;
}

IVideoOperate* V4l2Backend::CreateVideoOperate() {
  return new (std::nothrow) V4l2Video(*this);
}

std::string V4l2Backend::PathOfDisplayName(const std::u16string& name) {
  auto find = [&](const std::vector<V4l2Device>& devices) -> std::string {
    for (const V4l2Device& device : devices) {
      if (device.displayName == name) {
        return device.path;
      }
    }
    return {};
  };
  {
    std::lock_guard lock(m_mutex);
    if (std::string path = find(m_devices); !path.empty()) {
      return path;
    }
  }
  // Not kept: the indices the dialog holds refer to the last EnumVideoDevice.
  return find(EnumerateV4l2Devices(m_system, m_paths));
}

std::unique_ptr<VideoBackend> MakeV4l2Backend() {
  return std::make_unique<V4l2Backend>(RealV4l2System(), V4l2Paths{});
}

}  // namespace velmora
