# SPDX-License-Identifier: Apache-2.0
# The install rules, included by the top-level CMakeLists.txt when VELMORA_INSTALL is on (the
# default for the top-level project only, so that a project that adds Velmora with
# add_subdirectory installs nothing of it unless it asks).
# Installation, in three components that are also the three Debian packages: runtime (the shared
# library: libvelmora0), dev (the header, pkg-config and CMake package files and the examples:
# libvelmora-dev) and tools (the command-line tools and their man pages: velmora-tools).
include(CMakePackageConfigHelpers)
install(TARGETS velmora EXPORT VelmoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/velmora/velmora.h ${VELMORA_GENERATED_INCLUDE_DIR}/velmora/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora COMPONENT dev)
install(EXPORT VelmoraTargets NAMESPACE velmora:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora
  COMPONENT dev)
configure_package_config_file(cmake/VelmoraConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora COMPONENT dev)
if(WIN32)
  # The Windows zip (cmake/VelmoraWindowsPackage.cmake): nothing of the Linux packaging.
  include(VelmoraWindowsPackage)
  return()
endif()

# The .pc file names its prefix relative to its own place, so an installed tree can be moved.
file(RELATIVE_PATH VELMORA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VELMORA_PC_TO_PREFIX "${VELMORA_PC_TO_PREFIX}")
configure_file(cmake/velmora.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velmora.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
# Where each component's documents go: share/doc/velmora, or for the Debian packages the folder
# of each package.
option(VELMORA_DEBIAN_PACKAGES "Lay the installation out as the Debian packages" OFF)
if(VELMORA_DEBIAN_PACKAGES)
  set(VELMORA_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvelmora-dev)
else()
  set(VELMORA_DEV_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE THIRD-PARTY-NOTICES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT runtime)
endif()
install(FILES examples/c/photo_host.c examples/c/CMakeLists.txt
  DESTINATION ${VELMORA_DEV_DOCDIR}/examples/c COMPONENT dev)
install(FILES examples/python/photo_host.py DESTINATION ${VELMORA_DEV_DOCDIR}/examples/python
  COMPONENT dev)
set(VELMORA_MAN_PAGES velmora-photo velmora-camera velmora-detect velmora-scan)
if(VELMORA_BUILD_TOOLS AND NOT WIN32 AND NOT VELMORA_DEBIAN_PACKAGES)
  list(TRANSFORM VELMORA_MAN_PAGES REPLACE "(.+)" "man/\\1.1" OUTPUT_VARIABLE _man_files)
  install(FILES ${_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# The Debian packages: cpack -G DEB makes libvelmora0, libvelmora-dev and velmora-tools from a
# build configured for the prefix /usr (so that the library lands in the multiarch folder) with
# -DVELMORA_DEBIAN_PACKAGES=ON; tests/package does exactly that. Their Debian files (copyright,
# changelog.Debian.gz, README.Debian, gzipped man pages) belong to the packages only: a plain
# cmake --install into another prefix installs none of them.
# Only such a build makes packages: one configured for another prefix would put the library
# outside the multiarch folder and leave the Debian files out.
if(VELMORA_IS_TOP_LEVEL AND VELMORA_DEBIAN_PACKAGES AND NOT WIN32)
  include(DebianPackages)
endif()
