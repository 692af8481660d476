# The package's Depends field, read with dpkg-deb -f, is dpkg-shlibdeps' work: the Debian
# packages of the libraries the binaries link, with versions, and nothing of this build's own.
execute_process(COMMAND dpkg-deb -f "${DEB}" Depends RESULT_VARIABLE rc OUTPUT_VARIABLE depends
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(rc OR depends STREQUAL "")
  message(FATAL_ERROR "dpkg-deb -f ${DEB} Depends gave ${rc}: '${depends}'")
endif()
foreach(package libc6 libstdc\\+\\+6 libqt6widgets6 libqt6gui6 libqt6core6 libopencv-core[0-9]+
    libopencv-imgproc[0-9]+ libturbojpeg0)
  if(NOT depends MATCHES "(^|, )${package} \\(>= [^)]+\\)")
    message(FATAL_ERROR "Depends names no versioned ${package}: ${depends}")
  endif()
endforeach()
if(depends MATCHES "velmora")
  message(FATAL_ERROR "the package depends on itself: ${depends}")
endif()
execute_process(COMMAND dpkg-deb -f "${DEB}" Package Architecture Version
  OUTPUT_VARIABLE fields)
if(NOT fields MATCHES "Package: velmora\nArchitecture: amd64\nVersion: [0-9]")
  message(FATAL_ERROR "unexpected control fields:\n${fields}")
endif()
