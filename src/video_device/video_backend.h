// SPDX-License-Identifier: Apache-2.0
// A camera backend: what stands behind Tarvo_DeviceEnum and CreateVideoOperate. The library picks
// one per process from VELMORA_CAMERA among the backends the build has (VideoBackendTable): on
// Linux "v4l2" (real UVC cameras, the default) and everywhere "simulated" (a two-head camera drawn
// in software). Tests install their own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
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

// One backend of the build: the name VELMORA_CAMERA selects it by and the factory that makes it
// (which gives nullptr when the backend cannot be used).
struct VideoBackendEntry {
  const char* name;
  std::unique_ptr<VideoBackend> (*make)();
  bool isDefault;  // used when VELMORA_CAMERA is unset or names no backend of the build
};

// The backends this build has, registered by the build itself (src/video_device/CMakeLists.txt
// generates the table): each is listed only where its sources are built.
std::span<const VideoBackendEntry> VideoBackendTable();

// The entry of `table` that `choice` (VELMORA_CAMERA's value, or nullptr when unset) names, else
// the default entry; nullptr when there is neither.
const VideoBackendEntry* ChooseVideoBackend(std::span<const VideoBackendEntry> table,
                                            const char* choice);

}  // namespace velmora
