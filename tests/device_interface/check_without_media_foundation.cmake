# SPDX-License-Identifier: Apache-2.0
# Velmora.dll where Media Foundation is missing (a Windows N edition), with the camera backend the
# host gets by default: the DLL loads, the dialog opens with no camera (no live picture shows,
# the operator closes it), photograph returns with the stack balanced, and exactly one diagnostic
# line says that Media Foundation is missing.
# Usage: cmake -DEMULATOR=wine-run.sh -DPHOTO=velmora-photo.exe -DOUTPUT=... -P this file
# (run with WINEDLLOVERRIDES disabling mfplat, mf and mfreadwrite).
cmake_minimum_required(VERSION 3.25)
foreach(var EMULATOR PHOTO OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_without_media_foundation: ${var} not given")
  endif()
endforeach()
execute_process(
  COMMAND ${EMULATOR} ${PHOTO} --auto --head secondary --close --timeout-ms 3000 ${OUTPUT}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
message(STATUS "velmora-photo: status ${status}\n${out}${err}")
set(failures "")
# 1: no picture (the dialog was there); 2 would be a DLL that does not load or an unbalanced stack.
if(NOT status EQUAL 1)
  string(APPEND failures "  velmora-photo exited with ${status}, expected 1 (dialog, no picture)\n")
endif()
if(NOT err MATCHES "the live picture did not show")
  string(APPEND failures "  the dialog did not open, or a live picture showed without a camera\n")
endif()
string(REGEX MATCHALL "velmora: Media Foundation is missing[^\n]*" lines "${err}")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  string(APPEND failures "  ${count} lines say that Media Foundation is missing, expected 1\n")
endif()
if(failures)
  message(FATAL_ERROR "check_without_media_foundation:\n${failures}")
endif()
