# SPDX-License-Identifier: Apache-2.0
# The three Debian packages, made by cpack -G DEB from the components runtime, dev and tools:
#   libvelmora0     the library in the multiarch folder; the settings files go beside it
#   libvelmora-dev  the header, velmora.pc, the CMake package and the examples
#   velmora-tools   the tools and their man pages
# Their dependencies on other packages are dpkg-shlibdeps' work; libvelmora0 also asks for a CJK
# font, since the dialog's captions are Chinese. Each package has its machine-readable copyright
# file and its changelog.Debian.gz, and libvelmora0 an ldconfig trigger (CPack writes it with the
# shlibs file). Configure with -DCMAKE_INSTALL_PREFIX=/usr -DVELMORA_DEBIAN_PACKAGES=ON.

set(VELMORA_MAINTAINER_EMAIL "maintainers@velmora.org" CACHE STRING
  "The address of the Debian packages' maintainer field")
set(VELMORA_DEBIAN_REVISION 1)
set(VELMORA_DEBIAN_VERSION ${PROJECT_VERSION}-${VELMORA_DEBIAN_REVISION})

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian packages are built for the prefix /usr (-DCMAKE_INSTALL_PREFIX=/usr)")
endif()
set(_debian ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${_debian}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${_debian}/changelog @ONLY)
find_program(VELMORA_GZIP gzip REQUIRED)
# gzip -9n: no name or time stamp inside, so that the packages build reproducibly.
function(_velmora_gzip source target)
  execute_process(COMMAND ${VELMORA_GZIP} -9n -c ${source}
    OUTPUT_FILE ${target} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
endfunction()
_velmora_gzip(${_debian}/changelog ${_debian}/changelog.Debian.gz)
_velmora_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_debian}/changelog.gz)
set(_man_pages)
foreach(page IN LISTS VELMORA_MAN_PAGES)
  _velmora_gzip(${PROJECT_SOURCE_DIR}/man/${page}.1 ${_debian}/${page}.1.gz)
  list(APPEND _man_pages ${_debian}/${page}.1.gz)
endforeach()

set(_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc)
foreach(pair runtime:libvelmora0 dev:libvelmora-dev tools:velmora-tools)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${_debian}/copyright ${_debian}/changelog.Debian.gz
    DESTINATION ${_doc}/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${_debian}/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/README.Debian
  DESTINATION ${_doc}/libvelmora0 COMPONENT runtime EXCLUDE_FROM_ALL)
if(VELMORA_BUILD_TOOLS)
  install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools
    EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora maintainers <${VELMORA_MAINTAINER_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora maintainers <${VELMORA_MAINTAINER_EMAIL}>")
# CPack puts any summary of its own before each package's description; the default one it leaves
# out, so that the first line of each description below is that package's synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
if(NOT VELMORA_BUILD_TOOLS)
  set(CPACK_COMPONENTS_ALL runtime dev)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELMORA_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)

string(CONCAT _what
  "Velmora lets a host program photograph a document through a two-head USB\n"
  "document camera. The host calls photograph(path) and a modal capture\n"
  "dialog shows the live camera: the main head looks down on the desk,\n"
  "where the document's outline is detected and drawn, and the shutter\n"
  "saves the picture upright and cropped to the document, as JPEG, PNG,\n"
  "TIFF or BMP.\n"
)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvelmora0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")
# The shlibs file (only libvelmora0 holds a shared library) and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${PROJECT_BINARY_DIR}/debian/control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/control/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "document camera capture library\n${_what}\nThis package holds the shared library. Its settings files, TarvoCFG.info\nand velmora.ini, go beside it (see README.Debian).")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvelmora-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvelmora0 (= ${VELMORA_DEBIAN_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "document camera capture library - development files\n${_what}\nThis package holds the C header, the pkg-config and CMake package files\nand example hosts in C and Python.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME velmora-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libvelmora0 (= ${VELMORA_DEBIAN_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "document camera capture library - command-line tools\n${_what}\nThis package holds velmora-photo (a host that takes one photograph),\nvelmora-camera (lists and streams the cameras), velmora-detect (runs the\ndocument detector on images) and velmora-scan (runs the capture pipeline\non an image file).")
include(CPack)
