#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Writes THIRD-PARTY-NOTICES (to stdout) from the copyright files of the Debian packages whose code
# Velmora.dll holds statically. Run on the build machine, where those packages are installed:
#   bash scripts/third-party-notices.sh > THIRD-PARTY-NOTICES
set -euo pipefail

doc=/usr/share/doc
section() {  # title, source package and version, copyright file
  printf '\n%s\n%s\n\n' "================================================================================" "$1"
  printf 'Debian source package: %s\n' "$2"
  printf 'Copyright and licence, as Debian records them (%s):\n\n' "$3"
  # libjpeg-turbo's file list: its RPM template under a DEP-5 wildcard.
  sed 's|release/rpm\.s[p]ec\.in|release/rpm.*.in|' "$3"
}
version() { dpkg-query -W -f '${source:Package} ${Version}' "$1" 2>/dev/null || echo "$1"; }

cat <<'HEAD'
Third-party components in Velmora's binaries
============================================

Velmora itself is licensed under the Apache License, Version 2.0 (see LICENSE).

Velmora.dll (32-bit Windows) holds the following components statically. Their copyright notices
and licences follow, in full, as the Debian packages they are built from record them:

- OpenCV (core and imgproc modules), Apache-2.0 with BSD-style parts, built from Debian's source
  package opencv by scripts/build-windows-deps.sh;
- libjpeg-turbo (libjpeg and TurboJPEG), IJG, BSD-3-Clause and zlib licences, built from Debian's
  source package libjpeg-turbo;
- zlib, zlib licence (Debian package libz-mingw-w64);
- the mingw-w64 runtime (the C runtime start-up and import stubs, and winpthreads), ZPL-2.1 and
  MIT-style licences (Debian packages mingw-w64-common, mingw-w64-i686-dev);
- the GCC runtime libraries libgcc and libstdc++, GPL-3.0-or-later with the GCC Runtime Library
  Exception 3.1, which permits shipping them inside Velmora.dll under Velmora's own licence
  (Debian package gcc-mingw-w64-i686-posix-runtime).

libvelmora.so (Linux) holds no third-party code: it links dynamically against the system's
libraries, each under its own licence as its Debian package states: Qt 6 (Core, Gui, Widgets;
LGPL-3), OpenCV 4.6 (core, imgproc; Apache-2.0), libturbojpeg (BSD-3-Clause, IJG), libpng
(libpng licence), libtiff (libtiff licence), the GNU C library (LGPL-2.1-or-later) and the GCC
runtime libraries libstdc++ and libgcc (GPL-3.0-or-later with the GCC Runtime Library Exception).
HEAD

section "OpenCV" "$(version libopencv-core406)" $doc/libopencv-core406/copyright
section "libjpeg-turbo" "$(version libturbojpeg0)" $doc/libturbojpeg0/copyright
section "zlib" "$(version libz-mingw-w64)" $doc/libz-mingw-w64/copyright
section "mingw-w64 runtime, winpthreads included" "$(version mingw-w64-common)" \
  $doc/mingw-w64-common/copyright

printf '\n%s\n%s\n\n' "================================================================================" \
  "GCC runtime libraries (libgcc, libstdc++)"
printf 'Debian source package: %s\n\n' "$(version gcc-mingw-w64-base)"
cat <<'GCC'
libgcc and libstdc++ are Copyright (C) Free Software Foundation, Inc., licensed under the GNU
General Public License, version 3 or later (/usr/share/common-licenses/GPL-3 on Debian, and
https://www.gnu.org/licenses/gpl-3.0.html), with version 3.1 of the GCC Runtime Library Exception:

GCC
# The exception's text, from its heading to its last clause.
sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/^requirements of the license of GCC\.$/p' \
  $doc/gcc-mingw-w64-base/copyright
