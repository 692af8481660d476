# Unpacks DEB into WORK_DIR/root with dpkg -x, checks that it holds what an integrator needs,
# then builds the C example from SOURCE_DIR against the unpacked /usr through find_package and
# runs it: with the automated operator (the OPERATOR library, preloaded) on the simulated camera
# it must save a picture through the packaged library.
file(REMOVE_RECURSE "${WORK_DIR}")
set(root "${WORK_DIR}/root")
file(MAKE_DIRECTORY "${root}")
execute_process(COMMAND dpkg -x "${DEB}" "${root}" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "dpkg -x ${DEB} failed: ${rc}")
endif()
foreach(file
    usr/lib/libvelmora.so.0 usr/lib/libvelmora.so usr/include/velmora/velmora.h
    usr/lib/pkgconfig/velmora.pc usr/lib/cmake/Velmora/VelmoraConfig.cmake
    usr/bin/velmora-photo usr/bin/velmora-camera usr/bin/velmora-detect usr/bin/velmora-scan
    usr/share/doc/velmora/README.Debian)
  if(NOT EXISTS "${root}/${file}")
    message(FATAL_ERROR "the package holds no /${file}")
  endif()
endforeach()
file(READ_SYMLINK "${root}/usr/lib/libvelmora.so.0" soname_target)
if(NOT soname_target MATCHES "^libvelmora\\.so\\.0\\.")
  message(FATAL_ERROR "/usr/lib/libvelmora.so.0 points at ${soname_target}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build"
    "-DCMAKE_PREFIX_PATH=${root}/usr" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the C example against the unpacked package failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/build" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the C example against the unpacked package failed")
endif()
execute_process(COMMAND ldd "${WORK_DIR}/build/photo_host" OUTPUT_VARIABLE linked)
if(NOT linked MATCHES "${root}/usr/lib/libvelmora\\.so\\.0")
  message(FATAL_ERROR "photo_host does not load the packaged library:\n${linked}")
endif()

set(output "${WORK_DIR}/page.png")
execute_process(COMMAND env VELMORA_CAMERA=simulated QT_QPA_PLATFORM=offscreen VELMORA_ALLOW_HEADLESS_PLATFORM=1
    LD_PRELOAD=${OPERATOR} VELMORA_TEST_OPERATOR=main "${WORK_DIR}/build/photo_host" "${output}"
  RESULT_VARIABLE rc TIMEOUT 90)
if(rc OR NOT EXISTS "${output}")
  message(FATAL_ERROR "the C example built against the package took no picture: ${rc}")
endif()
file(READ "${output}" magic LIMIT 8 HEX)
if(NOT magic STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "the picture is no PNG: ${magic}")
endif()

# The packaged tool finds the packaged library beside it and reports its options.
execute_process(COMMAND "${root}/usr/bin/velmora-photo" --print-options
  RESULT_VARIABLE rc OUTPUT_VARIABLE printed)
if(rc OR NOT printed MATCHES "Resolution=standard\t# default")
  message(FATAL_ERROR "the packaged velmora-photo --print-options gave ${rc}:\n${printed}")
endif()
