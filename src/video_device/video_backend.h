// A camera backend: what stands behind Tarvo_DeviceEnum and CreateVideoOperate. The library picks
// one per process from VELMORA_CAMERA: "v4l2" (real UVC cameras, the default) or "simulated" (a
// two-head camera drawn in software). Tests install their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "video_device/video_device.h"

namespace velmora {

class VideoBackend {
 public:
  virtual ~VideoBackend() = default;
  virtual int32_t InitialLib() = 0;
  virtual int32_t EnumVideoDevice() = 0;
  virtual int32_t GetDevDisplayName(std::u16string& name, int32_t index) = 0;
  virtual int32_t ReleaseLib() = 0;
  virtual IVideoOperate* CreateVideoOperate() = 0;
};

// The backend in use: the test override if one is installed, else the one VELMORA_CAMERA names.
// Never null; with no usable backend, one that lists no devices and makes no video objects.
VideoBackend& ActiveVideoBackend();

// Test seam: while set, ActiveVideoBackend() returns `backend` (not owned). nullptr restores the
// configured backend. Set it only while no dialog run is under way.
void SetVideoBackendForTesting(VideoBackend* backend);

// Factories of the built-in backends, each defined by its backend; nullptr when unavailable.
// MakeV4l2Backend exists where the system has V4L2 (Linux).
std::unique_ptr<VideoBackend> MakeV4l2Backend();
std::unique_ptr<VideoBackend> MakeSimulatedBackend();

}  // namespace velmora
