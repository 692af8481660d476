#include "video_device/video_backend.h"

namespace velmora {

// Placeholder until the V4L2 backend lands: no backend, so the library lists no devices.
std::unique_ptr<VideoBackend> MakeV4l2Backend() { return nullptr; }

}  // namespace velmora
