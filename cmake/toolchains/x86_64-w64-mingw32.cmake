# SPDX-License-Identifier: Apache-2.0
# Cross toolchain for the 64-bit Windows build (Velmora.dll for 64-bit hosts): Debian's mingw-w64
# for x86_64, tests under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(VELMORA_WINDOWS_ARCH x64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
