#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The one test command: installs the dependencies, then configures, builds and runs every suite in
# the release, asan-ubsan and tsan builds (tsan is made by clang with its lock analysis,
# -Wthread-safety as errors, so that build also checks the lock annotations; the clang-tsa preset
# runs that analysis alone, on request), runs the camera suites against the kernel's real drivers
# in a guest, and runs every suite in each Windows build (every windows-* preset: cross-compiled with mingw-w64, its suites run
# under Wine), each build's benchmarks briefly where it has them. Warnings are errors in all of
# them.
#   bash scripts/test.sh              the Linux presets, then the windows-* presets
#   bash scripts/test.sh release      only the named presets
# VELMORA_JOBS overrides the number of parallel jobs (every CPU by default). Below 8 jobs every step
# runs on its own, one after another; from 8 on, the suites run in the background beside the builds
# (see below). The benchmarks' figures of record come from scripts/bench.sh; see docs/testing.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  mapfile -t windows < <(windows_presets)
  presets=(release asan-ubsan tsan "${windows[@]}")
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
trap 'exit 130' INT
trap 'exit 143' TERM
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
windows_requested=()
for preset in "${presets[@]}"; do
  if [[ $preset == windows-* ]]; then windows_requested+=("$preset"); fi
done
rig=false
if printf '%s\n' "${presets[@]}" | grep -qx release; then rig=true; fi

# Below 8 CPUs: one step at a time. Each preset is built, then its suites run (then the benchmarks,
# when it has them); the clang-tsa build is its own check (its lock analysis: the same tests run in
# the other builds). The camera suites against the kernel's real drivers run in a guest (about two
# minutes) once every suite has passed; with a windows-x86 build beside the release build, they
# include a photograph through Velmora.dll under Wine from the guest's camera.
if [ "$jobs" -lt 8 ]; then
  for preset in "${presets[@]}"; do
    build_preset "$preset"
    if [ "$preset" = clang-tsa ]; then continue; fi
    phase "${preset}: test"
    if [[ $preset == windows-* ]]; then
      # Suites and benchmarks in one Wine prefix, display and wineserver made for this run.
      bash scripts/wine-test-env.sh bash scripts/run-suites.sh "$preset"
    else
      "${norandom[@]}" bash scripts/run-suites.sh "$preset"
    fi
  done
  if $rig; then
    phase "release: real drivers (uvcvideo, vivid) in a guest kernel"
    bash scripts/real-drivers.sh build/release
  fi
  echo "=== all suites passed: ${presets[*]}"
  exit 0
fi

# With 8 CPUs or more, the builds still run one after another (release first, then the other Linux
# presets, then the Windows ones, each kind in the order given), but the suites run in the
# background beside them, in two stretches:
#   1. the Linux presets' suites, one preset after another as each is built, with all the jobs,
#      beside the builds that follow (at a lower priority, nice: the suites wait on timers and
#      displays with deadlines, a compiler only finishes later);
#   2. once they have passed, the Windows presets' suites side by side, each in a Wine session of
#      its own with its share of the jobs, and beside them the guest with the real drivers, which
#      starts once its builds exist (release, and windows-x86 when it is among the presets) and
#      the Linux suites have passed. The guest runs under TCG on two virtual CPUs: two jobs are
#      left to it, and the Windows presets share the others.
# The suites of the two kinds do not overlap: both keep every CPU busy, and a wait with a deadline
# fails when they share them. Each step's output goes to its log and is shown whole when it ends
# (between two phases, or while the command waits for the last steps); a step that fails stops the
# command there. The release benchmarks' brief run times its code against references, so it runs
# alone: right after the release build, before any step has started, with the Windows dependency
# builds still running in the background held (SIGSTOP) meanwhile.
share=$jobs
if $rig; then share=$((jobs - 2)); fi
if [ ${#windows_requested[@]} -gt 1 ]; then share=$((share / ${#windows_requested[@]})); fi
# The guest needs the release build and, for its Wine case, the windows-x86 build when that is
# among the presets. It is started after the windows-x86 build, or else after the last Linux build
# (release is built first), and then waits for the Linux suites started before it.
rig_after=release
for preset in "${presets[@]}"; do
  if [[ $preset != windows-* ]] && [ "$preset" != release ]; then rig_after=$preset; fi
done
for preset in "${presets[@]}"; do
  if [ "$preset" = windows-x86 ]; then rig_after=windows-x86; fi
done
start_rig() {
  start_step guest:linux "release: real drivers (uvcvideo, vivid) in a guest kernel" \
    build/release/real-drivers.log bash scripts/real-drivers.sh build/release
}
# The next preset to build: release, else the first Linux one left, else the first Windows one.
next_preset() {
  local preset
  for preset in "${left[@]}"; do
    if [ "$preset" = release ]; then
      echo release
      return
    fi
  done
  for preset in "${left[@]}"; do
    if [[ $preset != windows-* ]]; then
      echo "$preset"
      return
    fi
  done
  echo "${left[0]}"
}
left=("${presets[@]}")
while [ ${#left[@]} -gt 0 ]; do
  preset=$(next_preset)
  rest=()
  for other in "${left[@]}"; do
    if [ "$other" != "$preset" ]; then rest+=("$other"); fi
  done
  left=(${rest[@]+"${rest[@]}"})
  collect_steps
  build_priority=()
  if [ "$(steps_running)" -gt 0 ]; then build_priority=(nice -n 10); fi
  build_preset "$preset"
  case $preset in
    clang-tsa) ;;
    release)
      phase "release: benchmarks, alone"
      signal_background_deps STOP
      "${norandom[@]}" bash scripts/run-suites.sh release benchmarks
      signal_background_deps CONT
      start_step linux "release: test" build/release/suites.log \
        "${norandom[@]}" bash scripts/run-suites.sh release suites
      ;;
    windows-*)
      # Suites and benchmarks in one Wine prefix, display and wineserver made for this run.
      start_step "$preset:linux" "${preset}: test" "build/$preset/suites.log" \
        env VELMORA_JOBS="$share" \
        bash scripts/wine-test-env.sh bash scripts/run-suites.sh "$preset"
      ;;
    *)
      start_step linux "${preset}: test" "build/$preset/suites.log" \
        "${norandom[@]}" bash scripts/run-suites.sh "$preset"
      ;;
  esac
  if $rig && [ "$preset" = "$rig_after" ]; then start_rig; fi
done
phase "waiting for the steps in the background"
collect_steps all
phase_end
echo "=== all suites passed: ${presets[*]}"
