# SPDX-License-Identifier: Apache-2.0
# Fails when the shared library LIBRARY has thread-local storage of the dynamic model: in a library
# that a host loads with dlopen, glibc allocates a thread's block of it at the thread's first access
# and ends the process (status 127) when that allocation fails.
#   cmake -DREADELF=<readelf> -DLIBRARY=<path to libvelmora.so> -P check_static_tls.cmake
if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "LIBRARY='${LIBRARY}' does not exist")
endif()
execute_process(COMMAND "${READELF}" --wide --relocs "${LIBRARY}"
  OUTPUT_VARIABLE relocations RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(DTPMOD|DTPOFF|TLSDESC)[^\n]*" dynamic "${relocations}")
if(dynamic)
  list(JOIN dynamic "\n" listed)
  message(FATAL_ERROR "${LIBRARY} has thread-local storage of the dynamic model:\n${listed}")
endif()
