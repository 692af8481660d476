# SPDX-License-Identifier: Apache-2.0
# Makes the Windows zip of BUILD_DIR with cpack into WORK_DIR/out, unpacks it into the empty folder
# WORK_DIR/root and checks what it holds: exactly the files an integrator gets (nothing of the
# Linux packaging, no tools), a stripped DLL whose .gnu_debuglink names the Velmora.dll.debug
# beside the zip, and that file with the DWARF sections.
# Usage: cmake -DBUILD_DIR=... -DWORK_DIR=... -DZIP_NAME=velmora-<version>-win32.zip
#   -DOBJDUMP=... -DSOURCE_DIR=... -P windows_zip_build.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR WORK_DIR ZIP_NAME OBJDUMP SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows_zip_build: ${var} not given")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND cpack -G ZIP -B "${WORK_DIR}/out" --config "${BUILD_DIR}/CPackConfig.cmake"
  WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(zip "${WORK_DIR}/out/${ZIP_NAME}")
if(rc OR NOT EXISTS "${zip}")
  message(FATAL_ERROR "cpack -G ZIP made no ${zip} (${rc}):\n${out}")
endif()
set(root "${WORK_DIR}/root")
file(MAKE_DIRECTORY "${root}")
execute_process(COMMAND unzip -q "${zip}" -d "${root}" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "unzip ${zip} failed: ${rc}")
endif()

set(failures "")
file(GLOB_RECURSE files RELATIVE "${root}" "${root}/*")
list(SORT files)
set(expected
  README-windows.txt bin/Velmora.dll examples/c/CMakeLists.txt examples/c/photo_host.c
  examples/csharp/Velmora.cs examples/delphi/Velmora.pas examples/vb6/Velmora.bas
  include/velmora/velmora.h include/velmora/version.h lib/Velmora.lib lib/cmake/Velmora/VelmoraConfig.cmake
  lib/cmake/Velmora/VelmoraConfigVersion.cmake lib/cmake/Velmora/VelmoraTargets-release.cmake
  lib/cmake/Velmora/VelmoraTargets.cmake lib/libvelmora.dll.a lib/velmora.def)
# The licence files come from the top of the source tree once it has them.
foreach(file LICENSE THIRD-PARTY-NOTICES)
  if(EXISTS "${SOURCE_DIR}/${file}")
    list(APPEND expected ${file})
  endif()
endforeach()
list(SORT expected)
if(NOT files STREQUAL expected)
  set(extra ${files})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${files})
  string(APPEND failures "  the zip holds [${extra}] too much and lacks [${missing}]\n")
endif()

# Stripped, with the debug link; the symbols beside the zip.
execute_process(COMMAND ${OBJDUMP} -h "${root}/bin/Velmora.dll" OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.debug_")
  string(APPEND failures "  bin/Velmora.dll still has debug sections\n")
endif()
execute_process(COMMAND ${OBJDUMP} -s -j .gnu_debuglink "${root}/bin/Velmora.dll"
  OUTPUT_VARIABLE link RESULT_VARIABLE rc)
# The section's bytes as hex: the file name comes first, NUL-terminated.
string(HEX "Velmora.dll.debug" name_hex)
string(REGEX REPLACE "[^\n]*Contents of section[^\n]*\n" "" link_body "${link}")
string(REGEX MATCHALL "\n [0-9a-f]+ (([0-9a-f]+ ?)+)" hex_rows "\n${link_body}")
set(link_hex "")
foreach(row IN LISTS hex_rows)
  string(REGEX REPLACE "^\n [0-9a-f]+ " "" row "${row}")
  string(REPLACE " " "" row "${row}")
  string(APPEND link_hex "${row}")
endforeach()
if(rc OR NOT link_hex MATCHES "^${name_hex}00")
  string(APPEND failures "  bin/Velmora.dll has no .gnu_debuglink to Velmora.dll.debug\n")
endif()
if(NOT EXISTS "${BUILD_DIR}/Velmora.dll.debug")
  string(APPEND failures "  no Velmora.dll.debug beside the zip in ${BUILD_DIR}\n")
else()
  execute_process(COMMAND ${OBJDUMP} -h "${BUILD_DIR}/Velmora.dll.debug" OUTPUT_VARIABLE sections)
  if(NOT sections MATCHES "\\.debug_info")
    string(APPEND failures "  Velmora.dll.debug has no .debug_info\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "windows_zip_build: ${zip}\n${failures}")
endif()
