# SPDX-License-Identifier: Apache-2.0
# The packages' Depends fields, read with dpkg-deb -f, are dpkg-shlibdeps' work: the Debian
# packages of the libraries the binaries link, with versions, and nothing of this build's own
# beyond the exact libvelmora0 that -dev and the tools need. libvelmora0 also asks for a CJK font.
function(field deb name out)
  execute_process(COMMAND dpkg-deb -f "${deb}" ${name} RESULT_VARIABLE rc OUTPUT_VARIABLE value
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    message(FATAL_ERROR "dpkg-deb -f ${deb} ${name} gave ${rc}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(runtime "${OUT_DIR}/libvelmora0_${VERSION}_amd64.deb")
set(dev "${OUT_DIR}/libvelmora-dev_${VERSION}_amd64.deb")
set(tools "${OUT_DIR}/velmora-tools_${VERSION}_amd64.deb")

field("${runtime}" Depends depends)
foreach(package libc6 libstdc\\+\\+6 libqt6widgets6 libqt6gui6 libqt6core6 libopencv-core[0-9]+
    libopencv-imgproc[0-9]+ libturbojpeg0 libpng16-16 libtiff6)
  if(NOT depends MATCHES "(^|, )${package} \\(>= [^)]+\\)")
    message(FATAL_ERROR "libvelmora0's Depends names no versioned ${package}: ${depends}")
  endif()
endforeach()
if(NOT depends MATCHES "(^|, )fonts-wqy-microhei \\| fonts-noto-cjk(,|$)")
  message(FATAL_ERROR "libvelmora0 asks for no CJK font: ${depends}")
endif()
if(depends MATCHES "velmora")
  message(FATAL_ERROR "libvelmora0 depends on itself: ${depends}")
endif()
# The codecs module is the tools' own; the library never links it.
if(depends MATCHES "imgcodecs")
  message(FATAL_ERROR "libvelmora0 depends on OpenCV's codecs: ${depends}")
endif()

field("${dev}" Depends depends)
if(NOT depends STREQUAL "libvelmora0 (= ${VERSION})")
  message(FATAL_ERROR "libvelmora-dev's Depends: ${depends}")
endif()
field("${tools}" Depends depends)
if(NOT depends MATCHES "^libvelmora0 \\(= ${VERSION}\\), .*libopencv-imgcodecs[0-9]+ \\(>= ")
  message(FATAL_ERROR "velmora-tools' Depends: ${depends}")
endif()

field("${runtime}" "Package;Architecture;Version;Section" fields)
if(NOT fields MATCHES "Package: libvelmora0\nArchitecture: amd64\nVersion: ${VERSION}\nSection: libs")
  message(FATAL_ERROR "unexpected control fields:\n${fields}")
endif()
# The ldconfig trigger and the shlibs file that dpkg-shlibdeps of a consumer reads.
execute_process(COMMAND dpkg-deb --info "${runtime}" triggers OUTPUT_VARIABLE triggers)
execute_process(COMMAND dpkg-deb --info "${runtime}" shlibs OUTPUT_VARIABLE shlibs)
if(NOT triggers MATCHES "activate-noawait ldconfig")
  message(FATAL_ERROR "libvelmora0 has no ldconfig trigger: ${triggers}")
endif()
if(NOT shlibs MATCHES "^libvelmora 0 libvelmora0 \\(>= ${VERSION}\\)")
  message(FATAL_ERROR "libvelmora0's shlibs: ${shlibs}")
endif()
foreach(deb "${runtime}" "${dev}" "${tools}")
  field("${deb}" Maintainer maintainer)
  if(NOT maintainer MATCHES "^Velmora maintainers <[^@>]+@[^>]+>$" OR maintainer MATCHES "localhost")
    message(FATAL_ERROR "${deb}: maintainer ${maintainer}")
  endif()
endforeach()
