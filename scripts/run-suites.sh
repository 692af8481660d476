#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every suite of a configured and built preset, then its benchmarks briefly when it has any:
#   bash scripts/run-suites.sh PRESET              the suites and the benchmarks
#   bash scripts/run-suites.sh PRESET suites       the suites alone
#   bash scripts/run-suites.sh PRESET benchmarks   the benchmarks alone (none: nothing to do)
# Tests labelled `waits` (they spend their time waiting on timers, child processes or a display,
# not computing) run first, two per job; the others then run one per job. Tests labelled
# `wine_isolated` (a host that wrecks part of its own process, such as terminating its thread
# inside a run) run last of all, after the benchmarks, so that whatever they might leave in the
# shared Wine session meets no other test. VELMORA_JOBS overrides the number of jobs (every CPU by
# default). Windows presets: run this inside scripts/wine-test-env.sh, so that all of it shares one
# Wine environment.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

if [ $# -lt 1 ] || [ $# -gt 2 ] || { [ $# -eq 2 ] && [ "$2" != suites ] && [ "$2" != benchmarks ]; }
then
  echo "usage: $0 PRESET [suites|benchmarks]" >&2
  exit 2
fi
preset=$1
suites=true benchmarks=true
case ${2:-} in
  suites) benchmarks=false ;;
  benchmarks) suites=false ;;
esac

# How many tests of the preset match ctest's label options "$@" (ctest -N's "Total Tests: N").
count_tests() {
  local count
  count=$(ctest --preset "$preset" -N "$@" 2>/dev/null | sed -nE 's/^Total Tests: ([0-9]+)$/\1/p')
  echo "${count:-0}"
}

if $suites; then
  if [ "$(count_tests -L waits -LE wine_isolated)" -gt 0 ]; then
    ctest --preset "$preset" -L waits -LE wine_isolated -j $((jobs * 2))
  fi
  ctest --preset "$preset" -LE 'bench|waits|wine_isolated' -j "$jobs"
fi
if $benchmarks && [ "$(count_tests -L bench)" -gt 0 ]; then
  bash scripts/benchmarks.sh "$preset" brief
fi
if $suites && [ "$(count_tests -L wine_isolated)" -gt 0 ]; then
  ctest --preset "$preset" -L wine_isolated
fi
