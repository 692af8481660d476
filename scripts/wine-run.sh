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
# On a loaded machine Wine now and then fails to start a program at all ("Application could not be
# started ... ShellExecuteEx failed", which Wine's launcher writes to standard output), before any
# of it runs: that start, and only that, is tried once more. Standard output goes on as it comes
# (a copy is kept to look for that line); standard error is kept aside and passed on at the end.
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
status=0
wine "$@" 2>"$errors" | tee "$output" || status=$?
if [ "$status" -ne 0 ] && grep -q '^Application could not be started' "$output" "$errors"; then
  echo "wine-run: Wine did not start $1; trying once more" >&2
  status=0
  wine "$@" 2>"$errors" | tee "$output" || status=$?
fi
cat "$errors" >&2
exit "$status"
