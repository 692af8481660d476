#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# velmora-photo.exe without its automated operator, driven by real X events as a person at the
# keyboard and mouse would: xdotool finds Wine's window of the dialog on the X display, presses
# F12 (a tuning key) and Tab, then clicks the shutter at its place on screen. The picture must be
# written and the program end with 0.
#   photo_tool_x_events.sh VELMORA_PHOTO_EXE OUTPUT_DIR
#   photo_tool_x_events.sh --plain-host HOST_EXE OUTPUT_DIR
# The second form drives a host that takes only OUTPUT (the C example), with the simulated camera
# chosen by the environment. Runs inside scripts/wine-test-env.sh (DISPLAY and WINEPREFIX set).
set -euo pipefail
plain=
if [ "${1:-}" = --plain-host ]; then
  plain=1
  shift
fi
exe=${1:?velmora-photo.exe}
out_dir=${2:?output directory}
mkdir -p "$out_dir"
output="$out_dir/x-events.bmp"
rm -f "$output"

if [ -n "$plain" ]; then
  VELMORA_CAMERA=simulated wine "$exe" "Z:$output" </dev/null >"$out_dir/x-events.log" 2>&1 &
else
  wine "$exe" --simulate "Z:$output" </dev/null >"$out_dir/x-events.log" 2>&1 &
fi
host=$!
finish() {
  if kill -0 "$host" 2>/dev/null; then kill "$host" 2>/dev/null || true; fi
}
trap finish EXIT

# The dialog's X window (its caption is "Dialog"), within 20 s.
window=
for _ in $(seq 200); do
  window=$(xdotool search --onlyvisible --name '^Dialog$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  if ! kill -0 "$host" 2>/dev/null; then echo "velmora-photo ended before its dialog showed" >&2; exit 1; fi
  sleep 0.1
done
[ -n "$window" ] || { echo "no dialog window on $DISPLAY within 20 s" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"

# Keys go to the window with the X input focus (which a window takes only once it is mapped).
focused=
for _ in $(seq 50); do
  if xdotool windowfocus --sync "$window" 2>/dev/null; then focused=1; break; fi
  sleep 0.1
done
[ -n "$focused" ] || { echo "the dialog's window did not take the X input focus" >&2; exit 1; }
xdotool key --delay 50 F12 Tab
# The shutter, 1001: client (555, 259) to (773, 352) for the 6 x 13 base units; its middle, below
# the caption bar (the X window holds Wine's whole frame).
caption=$(( (HEIGHT - 518) - 3 ))
xdotool mousemove $((X + (WIDTH - 867) / 2 + 664)) $((Y + caption + 305)) click 1

for _ in $(seq 200); do
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$host" 2>/dev/null; then echo "the dialog did not end after the click" >&2; exit 1; fi
status=0
wait "$host" || status=$?
cat "$out_dir/x-events.log"
[ "$status" -eq 0 ] || { echo "velmora-photo exited with $status" >&2; exit 1; }
[ -s "$output" ] || { echo "no picture at $output" >&2; exit 1; }
echo "picture written by a click from X: $output"
