// SPDX-License-Identifier: Apache-2.0
#include "video_device/fallback_backend.h"

#include <optional>
#include <string>
#include <utility>

#include "core/diagnostics.h"

namespace velmora {

// Presents an ordered list of camera backends as one. Setup and release go to each of them, while
// an enumeration asks them in turn and stores the index of the one to use. Name lookups and video
// creation then go to that backend, so device indexes belong to the latest enumeration.
FallbackBackend::FallbackBackend(std::vector<Choice> choices) : m_choices(std::move(choices)) {}

int32_t FallbackBackend::InitialLib() {
  for (Choice& choice : m_choices) {
    // The result is ignored, so one backend's failure does not keep the others from being set up.
    choice.backend->InitialLib();
  }
  return 0;
}

int32_t FallbackBackend::EnumVideoDevice() {
  std::optional<size_t> firstWorking;
  std::optional<int32_t> firstError;
  for (size_t i = 0; i < m_choices.size(); ++i) {
    const int32_t count = m_choices[i].backend->EnumVideoDevice();
    if (count > 0) {
      // Reports only a change of choice, not each repeated enumeration.
      if (i > 0 && m_chosen.load() != i) {
        Diagnose(std::string("using the ") + m_choices[i].name + " cameras: " + m_choices[0].name +
                 " lists none");
      }
      m_chosen.store(i);
      return count;
    }
    if (count == 0 && !firstWorking) {
      firstWorking = i;
    }
    if (count < 0 && !firstError) {
      firstError = count;
    }
  }
  // Results -5, 0 select index 1 and return 0; -5, -7 select index 0 and return -5.
  m_chosen.store(firstWorking.value_or(0));
  return firstWorking ? 0 : firstError.value_or(-1);
}

int32_t FallbackBackend::GetDevDisplayName(std::u16string& name, int32_t index) {
  return Chosen().GetDevDisplayName(name, index);
}

IVideoOperate* FallbackBackend::CreateVideoOperate() {
  return Chosen().CreateVideoOperate();
}

int32_t FallbackBackend::ReleaseLib() {
  for (Choice& choice : m_choices) {
    choice.backend->ReleaseLib();
  }
  return 0;
}

}  // namespace velmora
