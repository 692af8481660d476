# Makes the Debian package of BUILD_DIR into WORK_DIR/out with cpack; DEB is the file it must make.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND cpack -G DEB -B "${WORK_DIR}/out" --config "${BUILD_DIR}/CPackConfig.cmake"
  WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc OR NOT EXISTS "${DEB}")
  message(FATAL_ERROR "cpack -G DEB made no ${DEB} (${rc}):\n${out}")
endif()
