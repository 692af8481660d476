# SPDX-License-Identifier: Apache-2.0
# What scripts/test.sh and scripts/bench.sh share. Sourced from the checkout's root, after
# `set -euo pipefail`.

# Parallel jobs: VELMORA_JOBS, or every CPU this process may use.
jobs=${VELMORA_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "VELMORA_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi

# Phases: `phase NAME` prints "=== NAME" and starts timing it; `phase_summary` prints how long each
# phase took, in order, with the total since the first phase.
phase_names=()
phase_seconds=()
phase_started=
phase_first=
phase_end() {
  local now
  now=$(date +%s)
  if [ -n "$phase_started" ]; then
    phase_seconds+=($((now - phase_started)))
  fi
  phase_started=$now
}
phase() {
  phase_end
  phase_first=${phase_first:-$phase_started}
  phase_names+=("$1")
  echo "=== $1"
}
phase_summary() {
  local i
  phase_end
  echo "=== time per phase (s)"
  for i in "${!phase_names[@]}"; do
    printf '%6d  %s\n' "${phase_seconds[$i]}" "${phase_names[$i]}"
  done
  printf '%6d  total\n' $((phase_started - phase_first))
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
background_jobs=()
start_background_deps() {
  local preset
  [ "$jobs" -ge 8 ] || return 0
  mkdir -p build
  for preset in "$@"; do
    [[ $preset == windows-* ]] || continue
    # A process group of its own, so that stop_background_deps reaches its compilers too.
    setsid nice -n 10 bash scripts/build-windows-deps.sh --arch "${preset#windows-}" \
      -j $((jobs / 2)) >"build/windows-deps-${preset#windows-}.log" 2>&1 &
    background_jobs+=($!)
  done
}
# Ends every background job of this script that is still running (a run that stops early): each
# was started with setsid, as the leader of a process group of its own.
stop_background_jobs() {
  local pid
  for pid in ${background_jobs[@]+"${background_jobs[@]}"}; do
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  background_jobs=()
}

# Configures and builds a preset; a windows-* preset's cross-built dependencies first (cached: a
# rerun builds nothing).
build_preset() {
  local preset=$1
  if [[ $preset == windows-* ]]; then
    phase "${preset}: dependencies"
    bash scripts/build-windows-deps.sh --arch "${preset#windows-}" -j "$jobs"
    if [ -f "build/windows-deps-${preset#windows-}.log" ]; then
      sed 's/^/(built in the background) /' "build/windows-deps-${preset#windows-}.log"
      rm -f "build/windows-deps-${preset#windows-}.log"
    fi
  fi
  phase "${preset}: configure"
  cmake --preset "$preset"
  phase "${preset}: build"
  cmake --build --preset "$preset" -j "$jobs"
}

