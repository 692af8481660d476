#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The one test command: installs the dependencies, then configures, builds and runs every suite in
# the release, asan-ubsan and tsan builds, builds everything once more with clang's lock analysis
# (clang-tsa), and runs every suite in the 32-bit and 64-bit Windows builds (Velmora.dll,
# cross-compiled, their suites run under Wine). Warnings are errors in all of them.
#   bash scripts/test.sh              the Linux presets, then windows-x86 and windows-x64
#   bash scripts/test.sh release      only the named presets
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Formatting first: every C and C++ file of the project as .clang-format says.
echo "=== clang-format check"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(release asan-ubsan tsan clang-tsa windows-x86 windows-x64)
fi

jobs=$(nproc)
# Address-space randomisation off where the system allows it: the sanitizer runtimes need a fixed
# memory layout on kernels with high mmap entropy. Containers may forbid it; then run as is.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi
for preset in "${presets[@]}"; do
  if [[ "$preset" == windows-* ]]; then
    # OpenCV, libjpeg-turbo and libtiff cross-built from Debian's sources for the preset's
    # architecture (cached: a rerun builds nothing).
    echo "=== ${preset}: dependencies"
    bash scripts/build-windows-deps.sh --arch "${preset#windows-}" -j "$jobs"
  fi
  echo "=== ${preset}: configure"
  cmake --preset "$preset"
  echo "=== ${preset}: build"
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = clang-tsa ]; then
    continue  # the compiler's lock analysis is the check: the same tests run in the other builds
  fi
  echo "=== ${preset}: test"
  if [[ "$preset" == windows-* ]]; then
    # Every test executable runs under Wine, in a prefix and on a display made for this run.
    bash scripts/wine-test-env.sh ctest --preset "$preset" -j "$jobs" -LE bench
    # The drawing benchmark under Wine; its ratio lines are the Windows preview's figures.
    log="build/$preset/benchmarks.log"
    if ! bash scripts/wine-test-env.sh ctest --preset "$preset" -L bench --verbose >"$log" 2>&1; then
      cat "$log"
      exit 1
    fi
    echo "=== ${preset}: benchmark results (full output in $log)"
    grep -E '^[0-9]+: [a-z0-9_]+: ' "$log" | sed -E 's/^[0-9]+: //'
    continue
  fi
  "${norandom[@]}" ctest --preset "$preset" -j "$jobs" -LE bench
  if [ "$preset" = release ]; then
    # The camera suites against the kernel's real drivers, in a guest (about a minute and a half).
    echo "=== ${preset}: real drivers (uvcvideo, vivid) in a guest kernel"
    bash scripts/real-drivers.sh "build/$preset"
  fi
  if [ "$preset" = release ]; then
    # Benchmarks one at a time, so they do not measure each other; their ratio lines are the
    # speed and memory figures of record.
    log="build/$preset/benchmarks.log"
    if ! "${norandom[@]}" ctest --preset "$preset" -L bench --verbose >"$log" 2>&1; then
      cat "$log"
      exit 1
    fi
    echo "=== ${preset}: benchmark results (full output in $log)"
    grep -E '^[0-9]+: [a-z0-9_]+: ' "$log" | sed -E 's/^[0-9]+: //'
  fi
done
echo "=== all suites passed: ${presets[*]}"
