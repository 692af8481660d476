# SPDX-License-Identifier: Apache-2.0
# Fails when the shared library LIBRARY needs, directly or through another library, one of the
# libraries that the library must not bring into its host at load: OpenCV's codec module
# (libopencv_imgcodecs, with well over a hundred libraries behind it) and the OpenCV modules that
# pull it in (videoio, highgui).
#   cmake -DLIBRARY=<path to libvelmora.so> -P check_load_dependencies.cmake
if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "LIBRARY='${LIBRARY}' does not exist")
endif()
file(GET_RUNTIME_DEPENDENCIES
  LIBRARIES "${LIBRARY}"
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved)
if(unresolved)
  message(FATAL_ERROR "unresolved dependencies of ${LIBRARY}: ${unresolved}")
endif()
set(refused "")
foreach(dependency IN LISTS resolved)
  get_filename_component(name "${dependency}" NAME)
  if(name MATCHES "^libopencv_(imgcodecs|videoio|highgui)")
    list(APPEND refused "${name}")
  endif()
endforeach()
list(LENGTH resolved count)
if(refused)
  message(FATAL_ERROR "${LIBRARY} loads ${refused} (${count} libraries in all)")
endif()
message(STATUS "${LIBRARY} loads ${count} libraries, none of OpenCV's codecs")
