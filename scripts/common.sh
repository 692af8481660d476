# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# What scripts/test.sh and scripts/bench.sh share. Sourced from the checkout's root, after
# `set -euo pipefail`.

# Parallel jobs: VELMORA_JOBS, or every CPU this process may use.
jobs=${VELMORA_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "VELMORA_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi

# Phases: `phase NAME` prints "=== NAME" and starts timing it (the phase before it ends there);
# `phase_end` ends the current one. A step run in the background (start_step, below) is an entry of
# its own, timed from its start to its end. `phase_summary` prints, in the order they started, when
# each entry started and how long it took, with the wall time of the stretch in which steps ran in
# the background and the total since the first phase.
phase_names=()
phase_starts=()
phase_seconds=()
phase_marks=()   # "&" for a step in the background
phase_open=      # the index of the current phase, if one is open
phase_first=
phase_end() {
  if [ -n "$phase_open" ]; then
    phase_seconds[phase_open]=$(($(date +%s) - phase_starts[phase_open]))
    phase_open=
  fi
}
# Adds an entry that starts now; its index is left in phase_index.
phase_add() {
  local now
  now=$(date +%s)
  phase_first=${phase_first:-$now}
  phase_index=${#phase_names[@]}
  phase_names+=("$1")
  phase_starts+=("$now")
  phase_seconds+=("")
  phase_marks+=("$2")
}
phase() {
  phase_end
  phase_add "$1" ""
  phase_open=$phase_index
  echo "=== $1"
}
phase_summary() {
  local i now took block_start='' block_end=''
  phase_end
  now=$(date +%s)
  phase_first=${phase_first:-$now}
  if printf '%s\n' "${phase_marks[@]}" | grep -qx '&'; then
    echo "=== time per phase (s): when it started, how long it took; & = in the background," \
      "beside the phases after it"
  else
    echo "=== time per phase (s): when it started, how long it took"
  fi
  for i in "${!phase_names[@]}"; do
    took=${phase_seconds[$i]}
    if [ "${phase_marks[$i]}" = "&" ]; then
      block_start=${block_start:-${phase_starts[$i]}}
      if [ -z "$block_end" ] || [ $((phase_starts[i] + ${took:-0})) -gt "$block_end" ]; then
        block_end=$((phase_starts[i] + ${took:-0}))
      fi
    fi
    printf '%6d %6s %1s %s\n' $((phase_starts[i] - phase_first)) "${took:-?}" \
      "${phase_marks[$i]}" "${phase_names[$i]}"
  done
  if [ -n "$block_start" ]; then
    printf '%6d %6d   %s\n' $((block_start - phase_first)) $((block_end - block_start)) \
      "side by side: from the first step in the background to the end of the last"
  fi
  printf '%6s %6d   total\n' "" $((now - phase_first))
}

# The presets a script can take: the configure presets of CMakePresets.json that are not hidden.
# Read with awk (cmake may not be installed yet): a preset's "hidden": true follows its "name".
known_presets() {
  awk '
    /"configurePresets"/ { inside = 1 }
    /"buildPresets"/ { inside = 0 }
    inside {
      line = $0
      while (match(line, /"name": *"[^"]*"/)) {
        name = substr(line, RSTART, RLENGTH); sub(/^"name": *"/, "", name); sub(/"$/, "", name)
        names[++count] = name
        line = substr(line, RSTART + RLENGTH)
      }
      if ($0 ~ /"hidden": *true/) hidden[names[count]] = 1
    }
    END { for (i = 1; i <= count; i++) if (!(names[i] in hidden)) print names[i] }
  ' CMakePresets.json
}

# Fails before anything slow starts when an argument is not a known preset.
check_presets() {
  local known preset
  known=$(known_presets)
  for preset in "$@"; do
    if ! grep -qxF -- "$preset" <<<"$known"; then
      echo "unknown preset '$preset'; the presets are:" $known >&2
      exit 2
    fi
  done
}

# The windows-* presets, in CMakePresets.json's order: each is a Windows cross build whose suites
# run under Wine.
windows_presets() {
  known_presets | grep '^windows-' || true
}

# On a machine with many CPUs the Windows presets' dependencies are cross-built in the background
# from the start, at a lower priority, while the Linux presets build and run (a cold cache costs
# minutes, most of it in configure steps and links that leave CPUs idle). A windows-* preset's own
# dependency step then waits on the cache's lock for that build and finds everything cached. With
# fewer than 8 CPUs nothing starts early: there it would only slow the suites that run meanwhile.
# The background builds' output goes to build/windows-deps-<arch>.log, shown in the preset's step.
# Every job started in the background is the leader of a process group of its own (setsid), listed
# in background_jobs, so that stop_background_jobs reaches its compilers and tests too.
background_jobs=()
deps_jobs=()
start_background_deps() {
  local preset
  [ "$jobs" -ge 8 ] || return 0
  mkdir -p build
  for preset in "$@"; do
    [[ $preset == windows-* ]] || continue
    setsid nice -n 10 bash scripts/build-windows-deps.sh --arch "${preset#windows-}" \
      -j $((jobs / 2)) >"build/windows-deps-${preset#windows-}.log" 2>&1 </dev/null &
    background_jobs+=($!)
    deps_jobs+=($!)
  done
}
# Holds (STOP) or resumes (CONT) the dependency builds still running in the background, for a
# step that needs the machine to itself.
signal_background_deps() {
  local pid
  for pid in ${deps_jobs[@]+"${deps_jobs[@]}"}; do
    kill "-$1" -- "-$pid" 2>/dev/null || true
  done
}

# Steps in the background, beside the phases that follow them (test.sh on 8 CPUs or more):
# `start_step LANE[:AFTER] NAME LOG COMMAND...` starts COMMAND in a process group of its own, its
# output in LOG and, once it ends, its exit status and the time it ended in LOG.status; the step is
# an entry of the time summary. Steps of one lane run one after another, in the order they were
# started, and a step with an AFTER lane also waits for the steps of that lane started before it. A
# waiting step starts once those have ended: at the next call of start_waiting_steps, which the
# phases that run beside steps make every quarter of a second.
# `collect_steps` shows, whole, the output of every step that has ended, starts the waiting steps
# whose lane is free, and exits 1 when a step failed; `collect_steps all` goes on until every step
# has ended.
step_names=()
step_pids=()
step_logs=()
step_entries=()
step_done=()
step_lanes=()
step_after=()
step_commands=()
start_step() {
  local lane=$1 name=$2 log=$3
  shift 3
  step_pids+=("")
  step_names+=("$name")
  step_logs+=("$log")
  step_entries+=("")
  step_done+=(false)
  step_lanes+=("${lane%%:*}")
  if [[ $lane == *:* ]]; then step_after+=("${lane#*:}"); else step_after+=(""); fi
  step_commands+=("$(printf '%q ' "$@")")
  start_waiting_steps
}
# Starts every step that waits while its lane is free.
start_waiting_steps() {
  local i j busy log
  for i in "${!step_pids[@]}"; do
    if [ -n "${step_pids[$i]}" ]; then continue; fi
    busy=false
    for j in "${!step_pids[@]}"; do
      if [ "$j" -lt "$i" ] && ! ${step_done[$j]} && [ ! -f "${step_logs[$j]}.status" ] &&
        { [ "${step_lanes[$j]}" = "${step_lanes[$i]}" ] ||
          [ "${step_lanes[$j]}" = "${step_after[$i]}" ]; }; then
        busy=true
      fi
    done
    if $busy; then continue; fi
    log=${step_logs[$i]}
    mkdir -p "$(dirname "$log")"
    rm -f "$log.status"
    phase_add "${step_names[$i]}" "&"
    step_entries[i]=$phase_index
    echo "=== ${step_names[$i]}: started in the background; its output is shown when it ends ($log)"
    # shellcheck disable=SC2016  # expanded by the step's own shell
    setsid bash -c 'status=0; eval "$2" || status=$?; echo "$status $(date +%s)" >"$1"' step \
      "$log.status" "${step_commands[$i]}" >"$log" 2>&1 </dev/null &
    background_jobs+=($!)
    step_pids[i]=$!
  done
}
# How many steps are still running or waiting.
steps_running() {
  local i count=0
  for i in "${!step_pids[@]}"; do
    if ! ${step_done[$i]}; then count=$((count + 1)); fi
  done
  echo "$count"
}
# Shows step I, which has ended, with its output; fails when the step failed.
show_step() {
  local i=$1 entry status ended
  wait "${step_pids[$i]}" 2>/dev/null || true
  read -r status ended <"${step_logs[$i]}.status"
  step_done[i]=true
  entry=${step_entries[$i]}
  phase_seconds[entry]=$((ended - phase_starts[entry]))
  echo "=== ${step_names[$i]}: ended after ${phase_seconds[$entry]} s (exit status $status);" \
    "its output:"
  cat "${step_logs[$i]}"
  echo "=== (end of ${step_names[$i]})"
  if [ "$status" != 0 ]; then
    echo "=== ${step_names[$i]}: FAILED"
    return 1
  fi
}
collect_steps() {
  local i failed=false
  while :; do
    for i in "${!step_pids[@]}"; do
      if ${step_done[$i]} || [ -z "${step_pids[$i]}" ] || [ ! -f "${step_logs[$i]}.status" ]; then
        continue
      fi
      show_step "$i" || failed=true
    done
    if $failed; then exit 1; fi
    start_waiting_steps
    if [ "${1:-}" != all ] || [ "$(steps_running)" -eq 0 ]; then return 0; fi
    sleep 0.25
  done
}

# Ends every background job of this script that is still running (a run that stops early or
# fails): TERM to its process group (CONT too, should it be held), then waits up to a minute for
# the group to be gone, letting the scripts in it clean up (a Wine server, a guest); KILL after
# that. A step that had ended meanwhile is shown as collect_steps shows it; one stopped here is
# marked so in the time summary.
stop_background_jobs() {
  local pid i entry
  for pid in ${background_jobs[@]+"${background_jobs[@]}"}; do
    kill -TERM -- "-$pid" 2>/dev/null || true
    kill -CONT -- "-$pid" 2>/dev/null || true
  done
  for pid in ${background_jobs[@]+"${background_jobs[@]}"}; do
    for _ in $(seq 600); do
      kill -0 -- "-$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for i in "${!step_pids[@]}"; do
    if ${step_done[$i]}; then continue; fi
    if [ -z "${step_pids[$i]}" ]; then
      step_done[i]=true  # never started
    elif [ -f "${step_logs[$i]}.status" ]; then
      show_step "$i" || true
    else
      step_done[i]=true
      entry=${step_entries[$i]}
      phase_seconds[entry]=$(($(date +%s) - phase_starts[entry]))
      phase_names[entry]="${phase_names[$entry]} (stopped; output in ${step_logs[$i]})"
    fi
  done
  background_jobs=()
  deps_jobs=()
}

# Runs COMMAND... as a phase's command while steps run in the background, starting the steps that
# wait as their lanes become free. The command runs in a process group of its own, which
# stop_background_jobs ends should the run stop meanwhile.
run_beside_steps() {
  local pid job status=0 kept=()
  setsid "$@" </dev/null &
  pid=$!
  background_jobs+=("$pid")
  while kill -0 "$pid" 2>/dev/null; do
    start_waiting_steps
    sleep 0.25
  done
  wait "$pid" || status=$?
  for job in "${background_jobs[@]}"; do
    if [ "$job" != "$pid" ]; then kept+=("$job"); fi
  done
  background_jobs=(${kept[@]+"${kept[@]}"})
  return "$status"
}

# Configures and builds a preset; a windows-* preset's cross-built dependencies first (cached: a
# rerun builds nothing). The commands go through build_priority (e.g. `nice -n 10`) when set, and
# through run_beside_steps while steps run in the background.
build_priority=()
build_run() {
  if [ "$(steps_running)" -gt 0 ]; then
    run_beside_steps ${build_priority[@]+"${build_priority[@]}"} "$@"
  else
    ${build_priority[@]+"${build_priority[@]}"} "$@"
  fi
}
build_preset() {
  local preset=$1
  if [[ $preset == windows-* ]]; then
    phase "${preset}: dependencies"
    build_run bash scripts/build-windows-deps.sh --arch "${preset#windows-}" -j "$jobs"
    if [ -f "build/windows-deps-${preset#windows-}.log" ]; then
      sed 's/^/(built in the background) /' "build/windows-deps-${preset#windows-}.log"
      rm -f "build/windows-deps-${preset#windows-}.log"
    fi
  fi
  phase "${preset}: configure"
  build_run cmake --preset "$preset"
  phase "${preset}: build"
  build_run cmake --build --preset "$preset" -j "$jobs"
}
