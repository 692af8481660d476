# SPDX-License-Identifier: Apache-2.0
# Installs the build into WORK_DIR/prefix, configures and builds the C example from SOURCE_DIR
# against it through find_package, and runs it once with no display: it must load the installed
# library and exit 1, having written nothing.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build"
    "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the example against the installed package failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/build" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the example against the installed package failed")
endif()
set(output "${WORK_DIR}/no_display.png")
execute_process(COMMAND env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY
    VELMORA_CAMERA=simulated "${WORK_DIR}/build/photo_host" "${output}"
  RESULT_VARIABLE rc TIMEOUT 20)
if(NOT rc STREQUAL "1" OR EXISTS "${output}")
  message(FATAL_ERROR "the standalone example, run with no display, gave ${rc}; expected 1 and no file")
endif()
