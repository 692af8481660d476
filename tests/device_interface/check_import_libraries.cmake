# SPDX-License-Identifier: Apache-2.0
# Checks the MSVC import library Velmora.lib:
#   - read with llvm-readobj: exactly the seven symbols a host compiled against velmora.h refers to
#     (on 32-bit Windows the decorated __stdcall ones, _photograph@8 ...; on 64-bit the plain
#     names), each importing the DLL's undecorated name;
#   - used: a small C host compiled for the MSVC target with clang and linked by lld-link against
#     Velmora.lib alone runs under Wine beside Velmora.dll and gets 0 from the six no-op exports.
# Usage: cmake -DREADOBJ=... -DCLANG=... -DLLD_LINK=... -DEMULATOR=... -DLIB=Velmora.lib
#   -DDLL=Velmora.dll -DHEADER_DIR=include -DGENERATED_HEADER_DIR=<build>/include
#   -DHOST=msvc_import_host.c -DARCH=x86|x64 -DWORK_DIR=...
#   -P check_import_libraries.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var READOBJ CLANG LLD_LINK EMULATOR LIB DLL HEADER_DIR GENERATED_HEADER_DIR HOST ARCH WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_import_libraries: ${var} not given")
  endif()
endforeach()
set(failures "")

# The import name of one short import entry, as the loader derives it from the symbol and the
# entry's name type.
function(import_name symbol type out)
  set(name "${symbol}")
  if(type STREQUAL "noprefix" OR type STREQUAL "undecorate")
    string(REGEX REPLACE "^[?@_]" "" name "${name}")
  endif()
  if(type STREQUAL "undecorate")
    string(REGEX REPLACE "@.*$" "" name "${name}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${READOBJ} --coff-imports ${LIB}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_import_libraries: ${READOBJ} --coff-imports ${LIB} failed")
endif()
# One entry: "Name type: T" then "Symbol: __imp_S" and "Symbol: S".
string(REGEX MATCHALL "Name type: [a-z]+\nSymbol: __imp_[^\n]+\nSymbol: [^\n]+" entries "${dump}")
set(found "")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "Name type: ([a-z]+)\nSymbol: __imp_[^\n]+\nSymbol: ([^\n]+)" _ "${entry}")
  set(type "${CMAKE_MATCH_1}")
  set(symbol "${CMAKE_MATCH_2}")
  import_name("${symbol}" "${type}" name)
  list(APPEND found "${symbol}")
  set(imports_${symbol} "${name}")
endforeach()
if(ARCH STREQUAL "x86")
  set(expected _CloseDevice@4 _OpenDevice@8 _getDeviceInfo@8 _getDeviceStatus@4 _getImageMsg@16
    _getMsg@16 _photograph@8)
  set(msvc_target i686-pc-windows-msvc)
  set(machine x86)
else()
  set(expected CloseDevice OpenDevice getDeviceInfo getDeviceStatus getImageMsg getMsg photograph)
  set(msvc_target x86_64-pc-windows-msvc)
  set(machine x64)
endif()
list(SORT found)
if(NOT found STREQUAL expected)
  string(APPEND failures "  symbols [${found}], expected [${expected}]\n")
endif()
foreach(symbol IN LISTS expected)
  string(REGEX REPLACE "^_|@[0-9]+$" "" plain "${symbol}")
  if(DEFINED imports_${symbol} AND NOT imports_${symbol} STREQUAL plain)
    string(APPEND failures "  ${symbol} imports ${imports_${symbol}}, the DLL exports ${plain}\n")
  endif()
  message(STATUS "${symbol} -> Velmora.dll!${imports_${symbol}}")
endforeach()

# The MSVC-style host, linked and run.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${DLL} DESTINATION ${WORK_DIR})
execute_process(
  COMMAND ${CLANG} --target=${msvc_target} -ffreestanding -O2 -Wall -Werror -I${HEADER_DIR}
    -I${GENERATED_HEADER_DIR}
    -c ${HOST} -o ${WORK_DIR}/host.obj
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_import_libraries: the host does not compile:\n${err}")
endif()
execute_process(
  COMMAND ${LLD_LINK} /nologo /machine:${machine} /subsystem:console /entry:start /nodefaultlib
    /out:${WORK_DIR}/host.exe ${WORK_DIR}/host.obj ${LIB}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  string(APPEND failures "  lld-link cannot link the host against ${LIB}:\n${out}${err}\n")
else()
  execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/host.exe RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT status EQUAL 0)
    string(APPEND failures "  the host linked against ${LIB} ended with ${status}\n${out}${err}\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "check_import_libraries: ${LIB}\n${failures}")
endif()
