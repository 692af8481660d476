# SPDX-License-Identifier: Apache-2.0
# Reads the import and export tables of Velmora.dll with objdump -p and checks them:
#   - it imports only Windows' own DLLs (ALLOWED_IMPORTS, case-insensitive): nothing of the
#     compiler's runtime (libstdc++-6, libgcc_s, libwinpthread-1) and nothing a host would have to
#     ship beside it;
#   - it exports exactly the seven names of the device interface, undecorated, and getDeviceStatus
#     and getImageMsg are CloseDevice and getMsg (the same address).
# Usage: cmake -DOBJDUMP=... -DDLL=... -DALLOWED_IMPORTS=a.dll,b.dll -P check_dll_tables.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var OBJDUMP DLL ALLOWED_IMPORTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_dll_tables: ${var} not given")
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_dll_tables: ${OBJDUMP} -p ${DLL} failed (${status})")
endif()

set(failures "")

# Imports: one "DLL Name: X" line per imported DLL.
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND imports "${name}")
endforeach()
string(REPLACE "," ";" allowed "${ALLOWED_IMPORTS}")
string(TOLOWER "${allowed}" allowed)
foreach(name IN LISTS imports)
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST allowed)
    string(APPEND failures "  imports ${name}, which is not one of Windows' own DLLs here\n")
  endif()
endforeach()
list(JOIN imports ", " import_text)
message(STATUS "imports: ${import_text}")

# Exports: the address table ("[   i] +base[   o] RVA Export RVA") and the name table
# ("[   i] Name", i indexing the address table).
string(REGEX MATCH "Export Address Table -- Ordinal Base[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" _ "${dump}")
set(address_lines "${CMAKE_MATCH_1}")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" _ "${dump}")
set(name_lines "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] +[0-9a-fA-F]+" address_entries
  "${address_lines}")
foreach(entry IN LISTS address_entries)
  string(REGEX MATCH "^\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] +([0-9a-fA-F]+)" _ "${entry}")
  set(rva_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" name_entries "${name_lines}")
set(exports "")
foreach(entry IN LISTS name_entries)
  string(REGEX MATCH "^\\[ *([0-9]+)\\] (.+)$" _ "${entry}")
  set(name "${CMAKE_MATCH_2}")
  string(STRIP "${name}" name)
  list(APPEND exports "${name}")
  if(NOT DEFINED rva_${CMAKE_MATCH_1})
    string(APPEND failures "  export ${name} has no address entry\n")
  endif()
  set(address_of_${name} "${rva_${CMAKE_MATCH_1}}")
endforeach()
list(SORT exports)
list(JOIN exports ", " export_text)
message(STATUS "exports: ${export_text}")
set(expected CloseDevice OpenDevice getDeviceInfo getDeviceStatus getImageMsg getMsg photograph)
if(NOT exports STREQUAL expected)
  list(JOIN expected ", " expected_text)
  string(APPEND failures "  exports [${export_text}], expected exactly [${expected_text}]\n")
endif()
foreach(pair "getDeviceStatus;CloseDevice" "getImageMsg;getMsg")
  list(GET pair 0 alias)
  list(GET pair 1 function)
  if(NOT DEFINED address_of_${alias} OR NOT address_of_${alias} STREQUAL address_of_${function})
    string(APPEND failures
      "  ${alias} is at ${address_of_${alias}}, ${function} at ${address_of_${function}}: "
      "they must be one function\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "check_dll_tables: ${DLL}\n${failures}")
endif()
