# SPDX-License-Identifier: Apache-2.0
# Builds the consumer with Velmora's source tree added through add_subdirectory, runs it, and
# installs it into a scratch prefix, which must then hold nothing of Velmora's: a subproject makes
# no tests, tools or examples and no install rules unless asked.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_BUILD_TYPE= -DCONSUMER_MODE=subdirectory -DVELMORA_SOURCE_DIR=${SOURCE_DIR}
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer configure (subdirectory) failed")
endif()
foreach(target velmora_photo velmora-photo photo_host display_tests)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target help
    OUTPUT_VARIABLE targets)
  string(FIND "${targets}" "${target}:" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "the subproject made the target ${target}, which only the top level makes")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target consumer
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer build (subdirectory) failed")
endif()
execute_process(COMMAND ${WORK_DIR}/build/consumer RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer run (subdirectory) failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
file(GLOB_RECURSE installed ${WORK_DIR}/prefix/*)
if(installed)
  message(FATAL_ERROR "the subproject installed files: ${installed}")
endif()
