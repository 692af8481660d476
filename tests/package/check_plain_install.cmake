# SPDX-License-Identifier: Apache-2.0
# cmake --install of BUILD_DIR into PREFIX, a prefix that is no Debian system's: the library,
# header, pkg-config and CMake files, tools and man pages arrive, and none of the files that belong
# to the Debian packages only (README.Debian, copyright, changelog.Debian.gz).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()
foreach(file include/velmora/velmora.h include/velmora/version.h bin/velmora-photo
    share/man/man1/velmora-scan.1 share/doc/velmora/LICENSE)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "cmake --install put no ${file} into ${PREFIX}")
  endif()
endforeach()
file(GLOB_RECURSE debian RELATIVE "${PREFIX}" "${PREFIX}/*README.Debian" "${PREFIX}/*copyright"
  "${PREFIX}/*changelog.Debian.gz")
if(debian)
  message(FATAL_ERROR "cmake --install into ${PREFIX} installed Debian files: ${debian}")
endif()
