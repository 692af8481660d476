// SPDX-License-Identifier: Apache-2.0
// A camera backend made of others in order of preference: each enumeration asks them in turn and
// uses the first that lists a camera, so that Windows takes Media Foundation's cameras and falls
// back to DirectShow's where Media Foundation is missing (N editions) or lists none.
//
// Threads: as VideoBackend's: enumeration and CreateVideoOperate from the dialog's thread.
// Guards: m_chosen is atomic, written by an enumeration and read by the other operations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video_device/video_backend.h"

namespace velmora {

class FallbackBackend final : public VideoBackend {
 public:
  struct Choice {
    const char* name;  // for the diagnostic line when it is chosen after another
    std::unique_ptr<VideoBackend> backend;
  };

  // `choices` in order of preference; at least one.
  explicit FallbackBackend(std::vector<Choice> choices);

  int32_t InitialLib() override;
  // The count of the first backend that lists a device. When none does: 0 if one of them could
  // enumerate (the first of those is used), else the first one's error.
  int32_t EnumVideoDevice() override;
  // Both from the backend the last enumeration chose (before any: the first).
  int32_t GetDevDisplayName(std::u16string& name, int32_t index) override;
  IVideoOperate* CreateVideoOperate() override;
  int32_t ReleaseLib() override;

 private:
  VideoBackend& Chosen() { return *m_choices[m_chosen.load()].backend; }

  std::vector<Choice> m_choices;
  std::atomic<size_t> m_chosen{0};
};

}  // namespace velmora
