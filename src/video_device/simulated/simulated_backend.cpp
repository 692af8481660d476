#include "video_device/video_backend.h"

namespace velmora {

// Placeholder until the simulated camera lands.
std::unique_ptr<VideoBackend> MakeSimulatedBackend() { return nullptr; }

}  // namespace velmora
