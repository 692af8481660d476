#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the benchmarks of a configured and built preset, one at a time, and checks the lines they
# print against their targets:
#   bash scripts/benchmarks.sh PRESET full     at full length, pinned: the figures of record
#   bash scripts/benchmarks.sh PRESET brief    a few short repetitions each (VELMORA_BENCH_BRIEF=1)
# A benchmark's targets live beside its sources in bench/<folder>/<benchmark>.targets, one line
# each: `NAME <= LIMIT` (the printed value at most LIMIT) or `NAME >= LIMIT` (at least LIMIT). A full
# run fails a line that misses its limit; a brief run, on rough figures, only one that misses it by
# more than a factor of two (above twice a `<=` limit, below half a `>=` one). Every `name: value`
# line a benchmark prints is shown, with its target when it has one; a target whose line was not
# printed fails, as does a benchmark that fails. The whole output goes to build/PRESET/benchmarks.log.
#
# A full run pins the benchmarks to two of the CPUs this process may use (the last two), or to the
# CPUs that VELMORA_BENCH_CPUS lists (taskset's syntax, e.g. 2,3); unpinned when taskset is missing
# or refuses. Windows presets: run this inside scripts/wine-test-env.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ] || { [ "$2" != full ] && [ "$2" != brief ]; }; then
  echo "usage: $0 PRESET full|brief" >&2
  exit 2
fi
preset=$1 mode=$2
log="build/$preset/benchmarks.log"

names=$(ctest --preset "$preset" -L bench -N | sed -nE 's/^ *Test +#[0-9]+: +([^ ]+)$/\1/p')
if [ -z "$names" ]; then
  echo "benchmarks: the $preset build has none" >&2
  exit 1
fi

pin=()
if [ "$mode" = full ]; then
  # The CPUs this process may use, e.g. "0-14" or "0,1".
  allowed=$(sed -nE 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status 2>/dev/null || true)
  cpus=${VELMORA_BENCH_CPUS:-}
  if [ -z "$cpus" ] && [ -n "$allowed" ]; then
    list=()
    IFS=, read -ra ranges <<<"$allowed"
    for range in "${ranges[@]}"; do
      if [[ $range == *-* ]]; then
        for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do list+=("$cpu"); done
      else
        list+=("$range")
      fi
    done
    if [ ${#list[@]} -ge 2 ]; then
      cpus="${list[-2]},${list[-1]}"
    else
      cpus=${list[0]}
    fi
  fi
  if [ -n "$cpus" ] && command -v taskset >/dev/null && taskset -c "$cpus" true 2>/dev/null; then
    pin=(taskset -c "$cpus")
    echo "benchmarks: pinned to CPUs $cpus"
  else
    echo "benchmarks: not pinned (no taskset, or it refused CPUs '${cpus}')"
  fi
  export VELMORA_BENCH_BRIEF=0
else
  export VELMORA_BENCH_BRIEF=1
fi

# Checks one benchmark's output (stdin, ctest's prefixes removed) against its targets file (or
# none); prints its lines with their targets; exits 1 when a line misses.
check_lines() {
  awk -v targets="$1" -v brief="$([ "$mode" = brief ] && echo 1 || echo 0)" '
    function fail(text) { print text; failed = 1 }
    BEGIN {
      if (targets != "") {
        while ((getline line < targets) > 0) {
          sub(/#.*/, "", line)
          n = split(line, f)
          if (n == 0) continue
          if (n != 3 || (f[2] != "<=" && f[2] != ">=") || f[3] !~ /^[0-9]+(\.[0-9]+)?$/) {
            fail("benchmarks: " targets ": not NAME <= LIMIT or NAME >= LIMIT: " line)
            continue
          }
          op[f[1]] = f[2]; limit[f[1]] = f[3] + 0; order[++count] = f[1]
        }
      }
    }
    /^[a-z0-9_]+: / {
      name = $0; sub(/: .*/, "", name)
      value = $0; sub(/^[^:]*: /, "", value)
      if (!(name in op)) { print; next }
      seen[name] = 1
      symbol = op[name] == "<=" ? "≤" : "≥"
      if (value !~ /^[0-9]+(\.[0-9]+)?/) { fail($0 "  (target " symbol " " limit[name] ": not measured)"); next }
      match(value, /^[0-9]+(\.[0-9]+)?/)
      v = substr(value, 1, RLENGTH) + 0
      bound = limit[name]
      if (brief) bound = op[name] == "<=" ? 2 * bound : bound / 2
      ok = op[name] == "<=" ? v <= bound : v >= bound
      if (brief) {
        note = sprintf("target %s %s; a brief run fails %s %g", symbol, limit[name],
                       op[name] == "<=" ? "above" : "below", bound)
      } else {
        note = sprintf("target %s %s", symbol, limit[name])
      }
      if (ok) print $0 "  (" note ": met)"
      else fail($0 "  (" note ": MISSED)")
    }
    END {
      for (i = 1; i <= count; i++) {
        if (!(order[i] in seen)) fail(order[i] ": not printed (it has a target in " targets ")")
      }
      exit failed
    }'
}

: >"$log"
status=0
for name in $names; do
  echo "=== benchmark $name ($mode)"
  out="build/$preset/benchmark-$name.log"
  start=$(date +%s)
  ran=0
  "${pin[@]}" ctest --preset "$preset" -L bench -R "^${name}\$" --verbose >"$out" 2>&1 || ran=$?
  cat "$out" >>"$log"
  targets=$(find bench -name "$name.targets" -print -quit)
  checked=0
  sed -E 's/^[0-9]+: //' "$out" | check_lines "$targets" || checked=$?
  if [ "$ran" -ne 0 ]; then
    echo "benchmarks: $name failed; its output:"
    cat "$out"
    status=1
  elif [ "$checked" -ne 0 ]; then
    status=1
  fi
  echo "    ($(($(date +%s) - start)) s)"
  rm -f "$out"
done
if [ "$status" -ne 0 ]; then
  echo "=== $preset benchmarks: FAILED (full output in $log)"
else
  echo "=== $preset benchmarks: every target met (full output in $log)"
fi
exit "$status"
