# SPDX-License-Identifier: Apache-2.0
# Configures SOURCE_DIR as the Debian packages are built (prefix /usr, the Debian layout, no suites
# or benchmarks), builds it in PACKAGE_BUILD_DIR and makes the three packages with cpack into
# WORK_DIR/out.
file(REMOVE_RECURSE "${WORK_DIR}/out" "${PACKAGE_BUILD_DIR}")
set(build "${PACKAGE_BUILD_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVELMORA_DEBIAN_PACKAGES=ON
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF -DVELMORA_WERROR=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "configuring the package build failed (${rc}):\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --parallel 3
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "building the package build failed (${rc}):\n${out}")
endif()
execute_process(COMMAND cpack -G DEB -B "${WORK_DIR}/out" --config "${build}/CPackConfig.cmake"
  WORKING_DIRECTORY "${build}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
foreach(package libvelmora0 libvelmora-dev velmora-tools)
  if(NOT EXISTS "${WORK_DIR}/out/${package}_${VERSION}_amd64.deb")
    message(FATAL_ERROR "cpack -G DEB made no ${package}_${VERSION}_amd64.deb (${rc}):\n${out}")
  endif()
endforeach()
