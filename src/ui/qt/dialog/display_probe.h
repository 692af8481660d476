// SPDX-License-Identifier: Apache-2.0
// The display probe: whether Qt could start a GUI platform in this process without ending it, asked
// before Qt is: the X server (a bounded connection and its setup reply, the screen count), the
// Wayland compositor's socket, the installed platform plugins' metadata; and whether the X
// connection of an application made earlier is still sound.
//
// Threads: any thread; nothing is shared. Reads the environment (must not race with setenv).
#pragma once

#include <string>
#include <string_view>

namespace velmora::ui {

// The variable that lets the library start the offscreen and minimal platforms, which show no
// window ("1" allows them): for tests and demonstrations driven by a program. Without it an
// environment that selects them counts as one without a display.
inline constexpr const char* kAllowHeadlessVariable = "VELMORA_ALLOW_HEADLESS_PLATFORM";

// Whether Qt could start a GUI platform in this process's environment without ending the process:
// the platforms QT_QPA_PLATFORM names, or by default the session's Wayland compositor and then the
// X server. Only platforms that can be checked first count: xcb (the X server answers within about
// 2 s and has the screen DISPLAY names), wayland (the compositor's socket accepts a connection),
// and offscreen and minimal when kAllowHeadlessVariable asks for them. When the answer is false,
// `refusal` (when given) says why in one line (without the "velmora: " prefix); when true,
// `platform` (when given) is the entry of QT_QPA_PLATFORM, options included, that would start
// ("wayland" or "xcb" by default). Reads the environment and the installed plugins' metadata;
// connects to the display only to ask whether it answers.
bool GuiPlatformCanStart(std::string* refusal = nullptr, std::string* platform = nullptr);

// Whether the X connection of the running application (on the xcb platform) is still sound: libxcb
// has seen no error on it, the server has not closed its end, and the server still answers. True on
// any other platform. Asked without touching the connection's queue.
bool ApplicationDisplaySound();

// Platform names as Qt compares them: regardless of case.
bool SamePlatformName(std::string_view a, std::string_view b);

// offscreen or minimal: platforms that always start and show no window.
bool IsHeadlessPlatform(std::string_view name);

// The headless platform Qt falls back to when the one that was checked fails to start after all;
// empty when none is installed.
std::string_view FallbackPlatform();

// The screen number a DISPLAY value names (":0.1" gives 1; 0 when it names none).
int ScreenNumberOf(std::string_view display);

}  // namespace velmora::ui
