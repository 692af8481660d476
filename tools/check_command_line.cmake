# SPDX-License-Identifier: Apache-2.0
# Runs TOOL with ARGS (separated by commas) and checks its exit status (EXIT), and that STDOUT and STDERR
# match the regular expressions given (an empty STDOUT_EMPTY=1 / STDERR_EMPTY=1 asks for nothing
# at all there).
string(REPLACE "," ";" ARGS "${ARGS}")
execute_process(COMMAND ${TOOL} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
  TIMEOUT 60)
set(shown "exit ${rc}\n--- stdout:\n${out}\n--- stderr:\n${err}")
if(NOT rc STREQUAL EXIT)
  message(FATAL_ERROR "expected exit ${EXIT}; ${shown}")
endif()
if(DEFINED STDOUT AND NOT out MATCHES "${STDOUT}")
  message(FATAL_ERROR "stdout does not match '${STDOUT}'; ${shown}")
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
  message(FATAL_ERROR "stderr does not match '${STDERR}'; ${shown}")
endif()
if(STDOUT_EMPTY AND NOT out STREQUAL "")
  message(FATAL_ERROR "expected nothing on stdout; ${shown}")
endif()
if(STDERR_EMPTY AND NOT err STREQUAL "")
  message(FATAL_ERROR "expected nothing on stderr; ${shown}")
endif()
