# SPDX-License-Identifier: Apache-2.0
# Unpacks libvelmora0 and libvelmora-dev (and velmora-tools) from OUT_DIR into WORK_DIR/root with
# dpkg -x, checks that each holds its part and nothing of another's, then builds the C example from
# SOURCE_DIR against the unpacked /usr through find_package and runs it: with the automated
# operator (the OPERATOR library, preloaded) on the simulated camera it must save a picture
# through the packaged library.
file(REMOVE_RECURSE "${WORK_DIR}")
set(root "${WORK_DIR}/root")
set(multiarch usr/lib/x86_64-linux-gnu)
set(contents_libvelmora0
  ${multiarch}/libvelmora.so.0 usr/share/doc/libvelmora0/copyright
  usr/share/doc/libvelmora0/changelog.Debian.gz usr/share/doc/libvelmora0/README.Debian)
set(contents_libvelmora-dev
  ${multiarch}/libvelmora.so usr/include/velmora/velmora.h usr/include/velmora/version.h
  ${multiarch}/pkgconfig/velmora.pc ${multiarch}/cmake/Velmora/VelmoraConfig.cmake
  usr/share/doc/libvelmora-dev/examples/c/photo_host.c usr/share/doc/libvelmora-dev/copyright
  usr/share/doc/libvelmora-dev/changelog.Debian.gz)
set(contents_velmora-tools
  usr/bin/velmora-photo usr/bin/velmora-camera usr/bin/velmora-detect usr/bin/velmora-scan
  usr/share/man/man1/velmora-photo.1.gz usr/share/man/man1/velmora-scan.1.gz
  usr/share/doc/velmora-tools/copyright)
foreach(package libvelmora0 libvelmora-dev velmora-tools)
  set(own "${WORK_DIR}/${package}")
  file(MAKE_DIRECTORY "${own}" "${root}")
  execute_process(COMMAND dpkg -x "${OUT_DIR}/${package}_${VERSION}_amd64.deb" "${own}"
    RESULT_VARIABLE rc)
  execute_process(COMMAND dpkg -x "${OUT_DIR}/${package}_${VERSION}_amd64.deb" "${root}"
    RESULT_VARIABLE rc2)
  if(rc OR rc2)
    message(FATAL_ERROR "dpkg -x of ${package} failed: ${rc} ${rc2}")
  endif()
  foreach(file IN LISTS contents_${package})
    if(NOT EXISTS "${own}/${file}" AND NOT IS_SYMLINK "${own}/${file}")
      message(FATAL_ERROR "${package} holds no /${file}")
    endif()
  endforeach()
endforeach()
file(READ_SYMLINK "${root}/${multiarch}/libvelmora.so.0" soname_target)
if(NOT soname_target MATCHES "^libvelmora\\.so\\.0\\.")
  message(FATAL_ERROR "/${multiarch}/libvelmora.so.0 points at ${soname_target}")
endif()
# The run-time package holds the library, no development file.
file(GLOB_RECURSE runtime_files RELATIVE "${WORK_DIR}/libvelmora0" "${WORK_DIR}/libvelmora0/*")
if(runtime_files MATCHES "include/|\\.pc|cmake/|libvelmora\\.so;|bin/")
  message(FATAL_ERROR "libvelmora0 holds more than the library: ${runtime_files}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build"
    "-DCMAKE_PREFIX_PATH=${root}/usr" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the C example against the unpacked packages failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/build" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the C example against the unpacked packages failed")
endif()
execute_process(COMMAND ldd "${WORK_DIR}/build/photo_host" OUTPUT_VARIABLE linked)
if(NOT linked MATCHES "${root}/${multiarch}/libvelmora\\.so\\.0")
  message(FATAL_ERROR "photo_host does not load the packaged library:\n${linked}")
endif()

set(output "${WORK_DIR}/page.png")
execute_process(COMMAND env VELMORA_CAMERA=simulated QT_QPA_PLATFORM=offscreen VELMORA_ALLOW_HEADLESS_PLATFORM=1
    LD_PRELOAD=${OPERATOR} VELMORA_TEST_OPERATOR=main "${WORK_DIR}/build/photo_host" "${output}"
  RESULT_VARIABLE rc TIMEOUT 90)
if(rc OR NOT EXISTS "${output}")
  message(FATAL_ERROR "the C example built against the packages took no picture: ${rc}")
endif()
file(READ "${output}" magic LIMIT 8 HEX)
if(NOT magic STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "the picture is no PNG: ${magic}")
endif()

# The packaged tool loads the packaged library (from the system's folder once installed; here from
# the unpacked one) and reports its options.
execute_process(COMMAND env "LD_LIBRARY_PATH=${root}/${multiarch}" "${root}/usr/bin/velmora-photo"
    --print-options RESULT_VARIABLE rc OUTPUT_VARIABLE printed)
if(rc OR NOT printed MATCHES "Resolution=standard\t# default")
  message(FATAL_ERROR "the packaged velmora-photo --print-options gave ${rc}:\n${printed}")
endif()
