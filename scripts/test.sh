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
trap 'stop_background_jobs; phase_summary' EXIT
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
# With 8 CPUs or more, the Windows presets' suites run side by side once all of them are built, each
# in a Wine session of its own with its share of the jobs; each one's output is shown as a whole.
windows_requested=()
for preset in "${presets[@]}"; do
  if [[ $preset == windows-* ]]; then windows_requested+=("$preset"); fi
done
windows_side_by_side=false
if [ "$jobs" -ge 8 ] && [ ${#windows_requested[@]} -gt 1 ]; then
  windows_side_by_side=true
fi

for preset in "${presets[@]}"; do
  build_preset "$preset"
  if [ "$preset" = clang-tsa ]; then
    continue  # the compiler's lock analysis is the check: the same tests run in the other builds
  fi
  if [[ $preset == windows-* ]] && $windows_side_by_side; then
    continue  # tested below, beside the other Windows presets
  fi
  phase "${preset}: test"
  if [[ $preset == windows-* ]]; then
    # Suites and benchmarks in one Wine prefix, display and wineserver made for this run.
    bash scripts/wine-test-env.sh bash scripts/run-suites.sh "$preset"
  else
    "${norandom[@]}" bash scripts/run-suites.sh "$preset"
  fi
done

if $windows_side_by_side; then
  phase "${windows_requested[*]}: test, side by side"
  share=$((jobs / ${#windows_requested[@]}))
  stop_background_jobs  # the dependency builds, finished by now: the list holds the suites alone
  for preset in "${windows_requested[@]}"; do
    VELMORA_JOBS=$share setsid bash scripts/wine-test-env.sh bash scripts/run-suites.sh "$preset" \
      >"build/$preset/suites.log" 2>&1 &
    background_jobs+=($!)
  done
  failed=()
  for i in "${!windows_requested[@]}"; do
    preset=${windows_requested[$i]}
    status=0
    wait "${background_jobs[$i]}" || status=$?
    echo "=== ${preset}: test (exit status $status)"
    cat "build/$preset/suites.log"
    if [ "$status" -ne 0 ]; then failed+=("$preset"); fi
  done
  background_jobs=()
  if [ ${#failed[@]} -gt 0 ]; then
    echo "=== suites failed in: ${failed[*]}"
    exit 1
  fi
fi

# Steps on builds whose suites have all passed. The camera suites against the kernel's real drivers,
# in a guest (about two minutes), once the release build exists; with a windows-x86 build beside
# it, they include a photograph through Velmora.dll under Wine from the guest's camera.
if printf '%s\n' "${presets[@]}" | grep -qx release; then
  phase "release: real drivers (uvcvideo, vivid) in a guest kernel"
  bash scripts/real-drivers.sh build/release
fi
echo "=== all suites passed: ${presets[*]}"
