# SPDX-License-Identifier: Apache-2.0
# Installs the build into WORK_DIR/prefix and builds the consumer against it, twice: once through
# the CMake package and once through pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(mode cmake pkgconfig)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer-${mode}
      -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCONSUMER_MODE=${mode}
    RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "consumer configure (${mode}) failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-${mode} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "consumer build (${mode}) failed")
  endif()
  execute_process(COMMAND ${WORK_DIR}/consumer-${mode}/consumer RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "consumer run (${mode}) failed: ${rc}")
  endif()
endforeach()

# The installed host tool finds the installed library beside it and takes a picture with the
# simulated camera and the automated operator.
set(photo ${WORK_DIR}/installed_photo.png)
execute_process(COMMAND ${CMAKE_COMMAND} -E env VELMORA_CAMERA=simulated QT_QPA_PLATFORM=offscreen
    VELMORA_ALLOW_HEADLESS_PLATFORM=1
    ${WORK_DIR}/prefix/bin/velmora-photo --simulate --auto ${photo}
  RESULT_VARIABLE rc)
if(rc OR NOT EXISTS ${photo})
  message(FATAL_ERROR "installed velmora-photo took no picture: ${rc}")
endif()
