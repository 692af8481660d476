# SPDX-License-Identifier: Apache-2.0
# Runs an example host once and checks its outcome.
#
#   cmake -DOUTPUT=<picture> -DEXPECT=picture|nothing [-DMAGIC=<hex>] [-DSECONDS=<n>]
#         [-DLINK=<target>] -P run_host.cmake -- <command...>
#
# The picture from an earlier run is removed first. With LINK, OUTPUT is then made a symbolic
# link to that target (absent), which the host must leave in place: a host deletes only a regular
# file before the call. EXPECT=picture: the host must exit 0 and the
# file must begin with the bytes MAGIC (hex), the format its extension asks for. EXPECT=nothing:
# the host must exit 1 with no file. Either way it must finish within SECONDS.
if(NOT DEFINED SECONDS)
  set(SECONDS 60)
endif()

set(command)
set(seen_separator FALSE)
math(EXPR last_argument "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last_argument})
  if(seen_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
if(NOT command OR NOT OUTPUT OR NOT EXPECT MATCHES "^(picture|nothing)$")
  message(FATAL_ERROR "usage: cmake -DOUTPUT=... -DEXPECT=picture|nothing -P run_host.cmake -- COMMAND...")
endif()

file(REMOVE "${OUTPUT}")
if(EXISTS "${OUTPUT}" OR IS_SYMLINK "${OUTPUT}")
  message(FATAL_ERROR "cannot remove the old ${OUTPUT}")
endif()
if(LINK)
  file(CREATE_LINK "${LINK}" "${OUTPUT}" SYMBOLIC)
endif()

string(TIMESTAMP started "%s" UTC)
execute_process(COMMAND ${command} RESULT_VARIABLE rc TIMEOUT ${SECONDS})
string(TIMESTAMP finished "%s" UTC)
math(EXPR elapsed "${finished} - ${started}")
message(STATUS "host exited with ${rc} after about ${elapsed} s")

if(NOT rc MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the host did not finish within ${SECONDS} s: ${rc}")
endif()
if(EXPECT STREQUAL "picture")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "expected exit 0 with a picture, got ${rc}")
  endif()
  if(NOT EXISTS "${OUTPUT}")
    message(FATAL_ERROR "the host exited 0 but ${OUTPUT} is not there")
  endif()
  if(MAGIC)
    string(LENGTH "${MAGIC}" magic_digits)
    math(EXPR magic_bytes "${magic_digits} / 2")
    file(READ "${OUTPUT}" head LIMIT ${magic_bytes} HEX)
    string(TOLOWER "${MAGIC}" magic)
    if(NOT head STREQUAL magic)
      message(FATAL_ERROR "${OUTPUT} begins with ${head}, not ${magic}")
    endif()
  endif()
else()
  if(NOT rc EQUAL 1)
    message(FATAL_ERROR "expected exit 1 with no picture, got ${rc}")
  endif()
  if(EXISTS "${OUTPUT}")
    message(FATAL_ERROR "the host exited 1 but ${OUTPUT} appeared")
  endif()
endif()
if(LINK AND NOT IS_SYMLINK "${OUTPUT}")
  message(FATAL_ERROR "the host removed the symbolic link at ${OUTPUT}")
endif()
