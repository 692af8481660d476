# SPDX-License-Identifier: Apache-2.0
# Builds the C example against the unpacked Windows zip alone (ROOT) and runs it under Wine on the
# simulated camera, driven by real X events (photo_tool_x_events.sh): the picture must be written.
#   MODE=load_time  the compiler alone: -I include -L lib -lvelmora (libvelmora.dll.a); on 32-bit
#                   Windows also a host that calls all seven exports through the import library
#                   with the stack checked (STACK_HOST)
#   MODE=cmake      the example's CMakeLists.txt with find_package(Velmora) from the zip, through
#                   a toolchain file that names the mingw compiler and nothing else
# Usage: cmake -DMODE=... -DROOT=... -DWORK_DIR=... -DCC=... -DX_EVENTS=photo_tool_x_events.sh
#   [-DSTACK_HOST=windows_stack_host.c] -P windows_zip_consume.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var MODE ROOT WORK_DIR CC X_EVENTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows_zip_consume: ${var} not given")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/app")

function(check_ok what)
  if(rc)
    message(FATAL_ERROR "windows_zip_consume (${MODE}): ${what} failed (${rc}):\n${out}")
  endif()
endfunction()

set(hosts "")
if(MODE STREQUAL "load_time")
  execute_process(COMMAND ${CC} -std=c11 -Wall -Wextra -Werror -I${ROOT}/include
      ${ROOT}/examples/c/photo_host.c -L${ROOT}/lib -lvelmora -o ${WORK_DIR}/app/photo_host.exe
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  check_ok("linking the C example through lib/libvelmora.dll.a")
  list(APPEND hosts photo_host.exe)
  if(DEFINED STACK_HOST)
    execute_process(COMMAND ${CC} -std=gnu11 -O2 -Wall -Wextra -Werror -I${ROOT}/include
        ${STACK_HOST} -L${ROOT}/lib -lvelmora -o ${WORK_DIR}/app/stack_host.exe
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    check_ok("linking the stack-checking host through lib/libvelmora.dll.a")
    list(APPEND hosts stack_host.exe)
  endif()
elseif(MODE STREQUAL "cmake")
  file(WRITE "${WORK_DIR}/toolchain.cmake"
    "set(CMAKE_SYSTEM_NAME Windows)\nset(CMAKE_C_COMPILER \"${CC}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${ROOT}/examples/c -B ${WORK_DIR}/build -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/toolchain.cmake -DCMAKE_PREFIX_PATH=${ROOT}
      -DCMAKE_BUILD_TYPE=Release
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  check_ok("configuring the C example with find_package(Velmora) from the zip")
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  check_ok("building the C example through the zip's CMake package")
  file(COPY ${WORK_DIR}/build/photo_host.exe DESTINATION ${WORK_DIR}/app)
  list(APPEND hosts photo_host.exe)
else()
  message(FATAL_ERROR "windows_zip_consume: MODE is load_time or cmake, not ${MODE}")
endif()

# Beside the program, as an integrator ships it.
file(COPY ${ROOT}/bin/Velmora.dll DESTINATION ${WORK_DIR}/app)
foreach(host IN LISTS hosts)
  execute_process(COMMAND bash ${X_EVENTS} --plain-host ${WORK_DIR}/app/${host}
      ${WORK_DIR}/run-${host}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
  if(EXISTS "${WORK_DIR}/run-${host}/x-events.log")
    file(READ "${WORK_DIR}/run-${host}/x-events.log" log)
    string(APPEND out "\n${log}")
  endif()
  check_ok("${host} built against the zip, run under Wine")
  message(STATUS "${host}: picture written through the zip's Velmora.dll")
endforeach()
