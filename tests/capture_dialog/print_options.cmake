# SPDX-License-Identifier: Apache-2.0
# velmora-photo --print-options against a copy of the library in WORK_DIR beside a velmora.ini with
# good entries in both sections and one bad: the good value with its file and line, the others as defaults, and one
# stderr line naming the file, the line and why.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY_FILE "${LIBRARY}" "${WORK_DIR}/libvelmora.so.0")
file(WRITE "${WORK_DIR}/velmora.ini" "[capture]\nResolution=full\nJpegQuality=0\n[detection]\nMethod=adaptive\n")
execute_process(COMMAND "${TOOL}" --print-options --library "${WORK_DIR}/libvelmora.so.0"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(ini "${WORK_DIR}/velmora.ini")
set(expected_out "# ${ini}\nResolution=full\t# ${ini}:2\nAutoCapture=0\t# default\nJpegQuality=60\t# default\nStartHead=secondary\t# default\nMethod=adaptive\t# ${ini}:5\nLog=\t# default\n")
set(expected_err "velmora: ${ini}:3: JpegQuality \"0\" is not a whole number from 1 to 100; using 60\n")
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected_out OR NOT err STREQUAL expected_err)
  message(FATAL_ERROR "exit ${rc}\nstdout:\n${out}\nstderr:\n${err}")
endif()
