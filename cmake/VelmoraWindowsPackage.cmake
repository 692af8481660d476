# SPDX-License-Identifier: Apache-2.0
# The Windows distributable: `cmake --build --preset windows-x86 --target package` makes
# velmora-<version>-win32.zip (win64 for the 64-bit build) in the build directory, with
#   bin/Velmora.dll (stripped), include/velmora/velmora.h, lib/libvelmora.dll.a, lib/Velmora.lib,
#   lib/velmora.def, lib/cmake/Velmora/, examples/, LICENSE, THIRD-PARTY-NOTICES, README-windows.txt
# and the DLL's debug symbols in Velmora.dll.debug beside the zip, which the stripped DLL names in
# its .gnu_debuglink section. Included by the top-level CMakeLists.txt after the DLL's own install
# rules, for Windows builds only.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELMORA_WINDOWS_BITS 64)
  set(VELMORA_OTHER_BITS 32)
  set(VELMORA_OTHER_ZIP win32)
else()
  set(VELMORA_WINDOWS_BITS 32)
  set(VELMORA_OTHER_BITS 64)
  set(VELMORA_OTHER_ZIP win64)
endif()

# The import libraries beside libvelmora.dll.a (installed with the target) and the .def they are
# made from (src/device_interface).
install(FILES $<TARGET_FILE_DIR:velmora>/Velmora.lib $<TARGET_FILE_DIR:velmora>/velmora.def
  DESTINATION lib)

# The DLL as installed: its debug sections go to Velmora.dll.debug in the build directory, the DLL
# is stripped and names that file.
set(VELMORA_DEBUG_FILE ${PROJECT_BINARY_DIR}/Velmora.dll.debug)
install(CODE "
  set(dll \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Velmora.dll\")
  foreach(step
      \"--only-keep-debug;\${dll};${VELMORA_DEBUG_FILE}\"
      \"--strip-all;\${dll}\"
      \"--add-gnu-debuglink=${VELMORA_DEBUG_FILE};\${dll}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" \${step} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"objcopy \${step} failed (\${status})\")
    endif()
  endforeach()
  message(STATUS \"Debug symbols: ${VELMORA_DEBUG_FILE}\")
")

# Examples: the C host with its CMakeLists.txt, and the declarations for other languages.
install(FILES ${PROJECT_SOURCE_DIR}/examples/c/photo_host.c
  ${PROJECT_SOURCE_DIR}/examples/c/CMakeLists.txt DESTINATION examples/c)
install(FILES ${PROJECT_SOURCE_DIR}/examples/csharp/Velmora.cs DESTINATION examples/csharp)
install(FILES ${PROJECT_SOURCE_DIR}/examples/vb6/Velmora.bas DESTINATION examples/vb6)
install(FILES ${PROJECT_SOURCE_DIR}/examples/delphi/Velmora.pas DESTINATION examples/delphi)

set(VELMORA_README_TITLE "Velmora ${PROJECT_VERSION} for ${VELMORA_WINDOWS_BITS}-bit Windows")
string(LENGTH "${VELMORA_README_TITLE}" title_length)
string(REPEAT "=" ${title_length} VELMORA_README_UNDERLINE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/README-windows.txt.in
  ${PROJECT_BINARY_DIR}/README-windows.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/README-windows.txt DESTINATION .)

# The licence and the third-party notices, from the top of the source tree.
foreach(file LICENSE THIRD-PARTY-NOTICES)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${file})
    install(FILES ${PROJECT_SOURCE_DIR}/${file} DESTINATION .)
  else()
    message(STATUS "No ${file} at the top of the source tree: the Windows zip goes without it")
  endif()
endforeach()

if(VELMORA_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME velmora)
  set(CPACK_PACKAGE_VENDOR "Velmora")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME velmora-${PROJECT_VERSION}-win${VELMORA_WINDOWS_BITS})
  # bin/, include/, lib/ ... at the top of the zip.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Stripped above, with the debug link kept.
  set(CPACK_STRIP_FILES OFF)
  include(CPack)
endif()
