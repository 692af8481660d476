#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# How many distinct preview pictures reach the X screen each second while velmora-photo.exe shows
# the simulated camera under Wine: the preview's inside is read off the screen for 4 s on each
# head (count_shown_frames.py). The simulated camera delivers 25 frames a second; the target is at
# least 24 on the main head. Prints the benchmark lines
#   preview_win32_frames_shown_per_second: <main head>
#   preview_win32_frames_shown_per_second_secondary: <secondary head>
# Runs inside scripts/wine-test-env.sh (DISPLAY and WINEPREFIX set).
#   frames_shown.sh VELMORA_PHOTO_EXE WORK_DIR
set -euo pipefail
exe=${1:?velmora-photo.exe}
work=${2:?work directory}
here=$(cd "$(dirname "$0")" && pwd)
seconds=4
mkdir -p "$work"
wine "$exe" --simulate "Z:$work/unused.bmp" </dev/null >"$work/photo.log" 2>&1 &
host=$!
finish() {
  if kill -0 "$host" 2>/dev/null; then kill "$host" 2>/dev/null || true; fi
}
trap finish EXIT

window=
for _ in $(seq 200); do
  window=$(xdotool search --onlyvisible --name '^Dialog$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no dialog window on $DISPLAY within 20 s" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
# The client's origin on the screen (the X window holds Wine's whole frame), as
# photo_tool_x_events.sh finds it; the preview control is at (13, 6) to (445, 509) of the client
# for the 6 x 13 base units. The rectangle read lies inside it.
left=$((X + (WIDTH - 867) / 2))
top=$((Y + (HEIGHT - 518) - 3))
area=("$((left + 20))" "$((top + 20))" 400 460 "$seconds")

rate() { awk -v n="$1" -v s="$seconds" 'BEGIN { printf "%.1f", n / s }'; }
sleep 1  # the stream's start
read -r secondary _ < <(python3 "$here/count_shown_frames.py" "${area[@]}")
# The main head's button, 1000: client (498, 113) to (640, 206).
xdotool mousemove $((left + 569)) $((top + 160)) click 1
sleep 1.5
read -r main _ < <(python3 "$here/count_shown_frames.py" "${area[@]}")
echo "preview_win32_frames_shown_per_second: $(rate "$main")"
echo "preview_win32_frames_shown_per_second_secondary: $(rate "$secondary")"
