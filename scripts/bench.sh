#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The benchmarks' figures of record: configures and builds each preset, then runs every benchmark
# of it at full length, one at a time, pinned to two CPUs where the machine allows, and prints each
# line with its target. Exits non-zero when a line misses its target or a benchmark fails.
#   bash scripts/bench.sh              release, then the windows-* presets (under Wine)
#   bash scripts/bench.sh release      only the named presets
# VELMORA_JOBS overrides the build's parallel jobs, VELMORA_BENCH_CPUS the CPUs the benchmarks are
# pinned to (e.g. 2,3). The dependencies are expected to be installed (scripts/install-deps.sh).
# See docs/testing.md for the lines, their references and targets.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  mapfile -t windows < <(windows_presets)
  presets=(release "${windows[@]}")
fi
check_presets "${presets[@]}"

status=0
for preset in "${presets[@]}"; do
  build_preset "$preset"
  if [[ $preset == windows-* ]]; then
    bash scripts/wine-test-env.sh bash scripts/benchmarks.sh "$preset" full || status=1
  else
    bash scripts/benchmarks.sh "$preset" full || status=1
  fi
done
exit "$status"
