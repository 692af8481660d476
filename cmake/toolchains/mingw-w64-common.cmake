# SPDX-License-Identifier: Apache-2.0
# What the two Windows cross toolchains share (i686-w64-mingw32.cmake, x86_64-w64-mingw32.cmake):
# Debian's mingw-w64 with the posix thread model, tests run under Wine. The including file sets
# VELMORA_MINGW_TRIPLE, CMAKE_SYSTEM_PROCESSOR and VELMORA_WINDOWS_ARCH (x86 or x64, the name of
# the dependency cache's folder).
#
# The -posix compiler names are spelled out: the win32 thread model cannot compile against
# OpenCV's headers (no std::mutex / std::thread), and installing it moves the unsuffixed names.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VELMORA_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELMORA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VELMORA_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${VELMORA_MINGW_TRIPLE}-dlltool CACHE FILEPATH "")
# windres reads UTF-8 resource scripts only when told so.
set(CMAKE_RC_FLAGS_INIT "-c 65001")

# Everything static: -static-libgcc -static-libstdc++ alone still imports libwinpthread-1.dll for
# std::thread and std::mutex. The outputs then import only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The cross-built dependencies (scripts/build-windows-deps.sh) live in a cache outside the tree,
# behind one stable link per package. VELMORA_WINDOWS_DEPS_DIR names another place.
if(NOT DEFINED VELMORA_WINDOWS_DEPS_DIR)
  if(DEFINED ENV{VELMORA_DEPS_CACHE})
    set(VELMORA_WINDOWS_DEPS_DIR "$ENV{VELMORA_DEPS_CACHE}/windows-${VELMORA_WINDOWS_ARCH}")
  else()
    set(VELMORA_WINDOWS_DEPS_DIR "$ENV{HOME}/.cache/velmora/windows-${VELMORA_WINDOWS_ARCH}")
  endif()
endif()
set(VELMORA_WINDOWS_DEPS_DIR "${VELMORA_WINDOWS_DEPS_DIR}" CACHE PATH
  "Prefix holding the cross-built OpenCV and libjpeg-turbo (scripts/build-windows-deps.sh)")
# Try-compiles configure a project of their own: hand them the same place.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_DEPS_DIR)

set(CMAKE_FIND_ROOT_PATH
  /usr/${VELMORA_MINGW_TRIPLE}
  ${VELMORA_WINDOWS_DEPS_DIR}/opencv
  ${VELMORA_WINDOWS_DEPS_DIR}/libjpeg-turbo
  ${VELMORA_WINDOWS_DEPS_DIR}/tiff
  ${VELMORA_WINDOWS_DEPS_DIR}/benchmark)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives before import libraries (libz.a over libz.dll.a).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)

# Test executables run through Wine, in the prefix scripts/wine-test-env.sh sets up.
get_filename_component(_velmora_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_velmora_root}/scripts/wine-run.sh")
unset(_velmora_root)
