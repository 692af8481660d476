#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The one test command: installs the dependencies, then configures, builds and runs every suite in
# the release, asan-ubsan and tsan builds, builds everything once more with clang's lock analysis
# (clang-tsa), runs the camera suites against the kernel's real drivers in a guest, and runs every
# suite in each Windows build (every windows-* preset: cross-compiled with mingw-w64, its suites run
# under Wine), each build's benchmarks briefly where it has them. Warnings are errors in all of
# them.
#   bash scripts/test.sh              the Linux presets, then the windows-* presets
#   bash scripts/test.sh release      only the named presets
# VELMORA_JOBS overrides the number of parallel jobs (every CPU by default). The benchmarks' figures
# of record come from scripts/bench.sh; see docs/testing.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  mapfile -t windows < <(windows_presets)
  presets=(release asan-ubsan tsan clang-tsa "${windows[@]}")
fi
check_presets "${presets[@]}"

# Only what the chosen presets need.
kinds=()
for preset in "${presets[@]}"; do
  if [[ $preset == windows-* ]]; then kinds+=(windows); else kinds+=(linux); fi
done
mapfile -t kinds < <(printf '%s\n' "${kinds[@]}" | sort -u)
# Where the time went, also when a step fails.
trap 'stop_background_deps; phase_summary' EXIT
phase "dependencies: ${kinds[*]}"
bash scripts/install-deps.sh "${kinds[@]}"

start_background_deps "${presets[@]}"

# Formatting first: every C and C++ file of the project as .clang-format says.
phase "clang-format check"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# Address-space randomisation off where the system allows it: the sanitizer runtimes need a fixed
# memory layout on kernels with high mmap entropy. Containers may forbid it; then run as is.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
for preset in "${presets[@]}"; do
  build_preset "$preset"
  if [ "$preset" = clang-tsa ]; then
    continue  # the compiler's lock analysis is the check: the same tests run in the other builds
  fi
  phase "${preset}: test"
  if [[ $preset == windows-* ]]; then
    # Suites and benchmarks in one Wine prefix, display and wineserver made for this run.
    bash scripts/wine-test-env.sh bash scripts/run-suites.sh "$preset"
  else
    "${norandom[@]}" bash scripts/run-suites.sh "$preset"
  fi
done

# Steps on builds whose suites have all passed. The camera suites against the kernel's real drivers,
# in a guest (about two minutes), once the release build exists; with a windows-x86 build beside
# it, they include a photograph through Velmora.dll under Wine from the guest's camera.
if printf '%s\n' "${presets[@]}" | grep -qx release; then
  phase "release: real drivers (uvcvideo, vivid) in a guest kernel"
  bash scripts/real-drivers.sh build/release
fi
echo "=== all suites passed: ${presets[*]}"
