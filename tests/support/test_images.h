// SPDX-License-Identifier: Apache-2.0
// OpenCV's image file codecs for the Linux suites: cv::imread, cv::imwrite, cv::imdecode and
// cv::imencode under other names, with the codec module loaded at the first call rather than
// linked. Linked, the module brings well over a hundred libraries into every test process, and
// every case of a suite is a process of its own; loaded at run time, only the cases that read or
// write image files pay for it, once each.
//
// Each function behaves as the OpenCV function of the same parameters (flags and parameters are
// OpenCV's: cv::IMREAD_*, cv::IMWRITE_*). When the codec module or one of its functions cannot be
// loaded, the call throws std::runtime_error naming what is missing, which fails the case that
// called it.
//
// Threads: any thread; the first calls load the module once for all.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // the flags and parameters only: nothing here calls into it
#include <string>
#include <vector>

namespace velmora::testing {

// cv::imread
cv::Mat OpenCvRead(const std::string& path, int flags = cv::IMREAD_COLOR);
// cv::imwrite
bool OpenCvWrite(const std::string& path, cv::InputArray image,
                 const std::vector<int>& parameters = {});
// cv::imdecode
cv::Mat OpenCvDecode(cv::InputArray bytes, int flags);
// cv::imencode
bool OpenCvEncode(const std::string& extension, cv::InputArray image, std::vector<uchar>& bytes,
                  const std::vector<int>& parameters = {});

}  // namespace velmora::testing
