#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs one Windows program under Wine: the CMAKE_CROSSCOMPILING_EMULATOR of the windows-x86 and
# windows-x64 builds, so ctest (and gtest discovery) call it for every test executable.
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
# It expects the prefix, display and persistent wineserver that scripts/wine-test-env.sh sets up;
# run ctest inside that script. Without WINEPREFIX it refuses rather than create a prefix in
# ~/.wine with the wrong architecture.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run: WINEPREFIX is not set; run the tests through scripts/wine-test-env.sh" >&2
  exit 125
fi
# The prefix's architecture is the one scripts/wine-test-env.sh made it with.
export WINEARCH="${WINEARCH:-win32}" WINEDEBUG="${WINEDEBUG:--all}"
exec wine "$@"
