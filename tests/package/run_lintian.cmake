# SPDX-License-Identifier: Apache-2.0
# lintian on the three packages: any error fails, naming it. Its warnings are listed, each with why
# it stays, in the testing documentation.
file(GLOB debs "${OUT_DIR}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "expected three packages in ${OUT_DIR}, found: ${debs}")
endif()
execute_process(COMMAND "${LINTIAN}" --tag-display-limit 0 ${debs}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "(^|\n)E: [^\n]*" errors "${out}")
if(errors OR NOT (rc EQUAL 0 OR rc EQUAL 1) OR err MATCHES "internal error|^E: ")
  message(FATAL_ERROR "lintian (${rc}) reports errors:\n${out}\n${err}")
endif()
message(STATUS "lintian:\n${out}")
