# SPDX-License-Identifier: Apache-2.0
# Cross toolchain for the 32-bit Windows build (Velmora.dll for 32-bit hosts): Debian's mingw-w64
# for i686, tests under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELMORA_MINGW_TRIPLE i686-w64-mingw32)
set(VELMORA_WINDOWS_ARCH x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
