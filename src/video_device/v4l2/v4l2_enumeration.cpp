// SPDX-License-Identifier: Apache-2.0
#include "video_device/v4l2/v4l2_enumeration.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/text_conversion.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// N of a node named "videoN", or nothing for any other name.
std::optional<int> NodeNumber(const std::string& name) {
  constexpr std::string_view kPrefix = "video";
  if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 6 ||
      name.compare(0, kPrefix.size(), kPrefix) != 0) {
    return std::nullopt;
  }
  int number = 0;
  for (size_t i = kPrefix.size(); i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
      return std::nullopt;
    }
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

// The first line of a small sysfs attribute without trailing white space; empty when unreadable.
std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) {
    return {};
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.pop_back();
  }
  return text;
}

// The four hexadecimal digits of a sysfs idVendor or idProduct file, upper-cased.
std::optional<std::string> ReadUsbId(const fs::path& file) {
  std::string text = ReadLine(file);
  if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return std::nullopt;
  }
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return text;
}

// Text from the driver or sysfs as wide text; bytes that are not UTF-8 become '?'.
std::u16string WideName(const std::string& narrow) {
  std::u16string wide = platform::Utf8ToWide(narrow);
  if (wide.empty() && !narrow.empty()) {
    for (char c : narrow) {
      const auto byte = static_cast<unsigned char>(c);
      wide.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : u'?');
    }
  }
  return wide;
}

}  // namespace

UsbDeviceInfo UsbDeviceOf(const std::string& sysfsRoot, const std::string& node) {
  std::error_code error;
  const fs::path root = fs::weakly_canonical(fs::path(sysfsRoot), error);
  if (error) {
    return {};
  }
  fs::path dir =
      fs::canonical(fs::path(sysfsRoot) / "class" / "video4linux" / node / "device", error);
  if (error) {
    return {};
  }
  // The device link names the USB interface; its parent is the USB device. Climb a few levels,
  // never above the sysfs root.
  for (int level = 0; level < 6 && !dir.empty(); ++level) {
    const auto [rootEnd, dirEnd] = std::mismatch(root.begin(), root.end(), dir.begin(), dir.end());
    if (rootEnd != root.end() || dir == root) {
      break;
    }
    if (fs::exists(dir / "idVendor", error) && fs::exists(dir / "idProduct", error)) {
      UsbDeviceInfo info;
      const auto vendor = ReadUsbId(dir / "idVendor");
      const auto product = ReadUsbId(dir / "idProduct");
      if (vendor && product) {
        info.identifiers = "VID_" + *vendor + "&PID_" + *product;
      }
      info.product = ReadLine(dir / "product");
      return info;
    }
    dir = dir.parent_path();
  }
  return {};
}

std::string UsbIdentifiersOf(const std::string& sysfsRoot, const std::string& node) {
  return UsbDeviceOf(sysfsRoot, node).identifiers;
}

std::vector<V4l2Device> EnumerateV4l2Devices(V4l2System& system, const V4l2Paths& paths) {
  std::vector<std::pair<int, std::string>> nodes;
  std::error_code error;
  for (fs::directory_iterator it(paths.devRoot, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (const auto number = NodeNumber(name)) {
      nodes.emplace_back(*number, name);
    }
  }
  std::sort(nodes.begin(), nodes.end());

  std::vector<V4l2Device> devices;
  for (const auto& [number, name] : nodes) {
    const std::string path = (fs::path(paths.devRoot) / name).string();
    const int fd = system.Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    v4l2_capability caps{};
    const bool queried = IoctlRetrying(system, fd, VIDIOC_QUERYCAP, &caps) == 0;
    system.Close(fd);
    if (!queried) {
      continue;
    }
    const uint32_t nodeCaps =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    if ((nodeCaps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (nodeCaps & V4L2_CAP_STREAMING) == 0) {
      continue;
    }
    const UsbDeviceInfo usb = UsbDeviceOf(paths.sysfsRoot, name);
    std::u16string display;
    if (!usb.identifiers.empty()) {
      display = platform::Utf8ToWide(usb.identifiers) + u" ";
    }
    const char* card = reinterpret_cast<const char*>(caps.card);
    const size_t cardLength = strnlen(card, sizeof(caps.card));
    // A card name that fills its field has been cut (uvcvideo makes it "<product>: <function>");
    // the USB device's own product string is then the better name.
    const bool cut = cardLength + 1 >= sizeof(caps.card);
    display += WideName(cut && !usb.product.empty() ? usb.product : std::string(card, cardLength)) +
               u" (" + platform::Utf8ToWide(path) + u")";
    devices.push_back({path, std::move(display)});
  }
  return devices;
}

}  // namespace velmora
