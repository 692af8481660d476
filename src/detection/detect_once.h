// SPDX-License-Identifier: Apache-2.0
// One detection on a single frame, exactly as on a live frame: a detector of its own, with the
// given settings, takes the frame at intake, its worker scans and fits it and reports it as
// EVT_RECT_DETECTED; the report is copied inside that call. For the command-line tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "detection/detect_rectangle.h"

namespace velmora::detection {

struct OneDetection {
  bool found = false;  // the run found a page (classic: a box was fitted, from more than
                       // kMinFitPoints edge points; adaptive: a quadrilateral was reported)
  int32_t points = 0;  // edge points found
  float corners[8] = {};
  float angle = 0.0f;
};

// Nothing when the detector did not take the frame (see CDetectRectangle::ReceiveFrame) or its
// run did not end within `timeout`. `method` chooses the detector, as the dialog's option does.
std::optional<OneDetection> DetectOnce(const uint8_t* data, int32_t width, int32_t height,
                                       int32_t length, const ScanSettings& settings,
                                       std::chrono::milliseconds timeout,
                                       Method method = Method::kClassic);

}  // namespace velmora::detection
