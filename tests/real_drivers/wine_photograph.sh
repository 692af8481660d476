#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# Inside the real-driver guest (scripts/real-drivers.sh): one photograph through Velmora.dll
# under Wine with the DirectShow backend (VELMORA_CAMERA=directshow), whose capture reads the
# rig's secondary head through uvcvideo.
# The head streams four grey quadrants; the saved BMP must show each in its place (upright and
# not mirrored: the rows DirectShow hands over bottom row first are turned).
#
#   wine_photograph.sh SOURCE_DIR WINDOWS_BUILD_DIR WINEPREFIX OUT_DIR SECONDS
#
# Prints "wine-photograph: PASSED ..." or "wine-photograph: FAILED: <why>" and exits 0 or 1.
# Everything it starts (camera, X server, Wine) is stopped before it returns.
set -u
src=$1 win=$2 prefix=$3 out=$4 bound=$5
photo=$win/src/device_interface/velmora-photo.exe
picture=/tmp/quadrants.yuyv
shot=$out/wine-secondary.bmp
up() { cut -d. -f1 /proc/uptime; }
started=$(up)
cam=''
xvfb=''
finish() {
  WINEPREFIX=$prefix timeout 20 wineserver -k 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  exec 7>&- 2>/dev/null
  [ -n "$cam" ] && kill "$cam" 2>/dev/null
  wait $xvfb $cam 2>/dev/null
}
fail() {
  echo "wine-photograph: FAILED: $*"
  finish
  exit 1
}
[ -x "$photo" ] || fail "no $photo"

# Quadrants of luma 220 (top left), 160 (top right), 100 (bottom left), 40 (bottom right).
python3 - "$picture" <<'PY' || fail "cannot write the camera's picture"
import sys
def row(left, right):
    return bytes((left, 128, left, 128)) * 200 + bytes((right, 128, right, 128)) * 200
open(sys.argv[1], "wb").write(row(220, 160) * 300 + row(100, 40) * 300)
PY
# The camera lives while its control channel is open; closing it (finish) ends it.
mkfifo /tmp/wine-camera.ctl || fail "cannot make the camera's control channel"
python3 "$src/tests/real_drivers/uvc_camera.py" --port 0 --vid 2E53 --pid 7D20 \
  --product "Document Camera secondary" --mode "yuyv:800x600:$picture" \
  </tmp/wine-camera.ctl >"$out/wine-camera.log" 2>&1 &
cam=$!
exec 7>/tmp/wine-camera.ctl
# Wine lists the V4L2 capture nodes in order, and the dialog's heads both open device 0 (no USB
# identifiers reach DirectShow there): this head must be the only camera.
node=
for _ in $(seq 100); do
  node=$(grep -l "Document Camera secondary" /sys/class/video4linux/video*/name 2>/dev/null | head -n 1)
  [ -n "$node" ] && break
  sleep 0.2
done
[ -n "$node" ] || fail "the camera did not appear (see wine-camera.log)"
others=$(grep -L "Document Camera secondary" /sys/class/video4linux/video*/name | wc -l)
[ "$others" = 0 ] || fail "$others other video nodes are present; this head must be the only camera"

mkdir -p /tmp/.X11-unix
Xvfb :7 -nolisten tcp -screen 0 1024x768x24 >"$out/wine-xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.2; done
[ -e /tmp/.X11-unix/X7 ] || fail "Xvfb did not start (see wine-xvfb.log)"

left=$((bound - ($(up) - started) - 25))
[ "$left" -gt 10 ] || fail "no time left for Wine"
DISPLAY=:7 WINEPREFIX="$prefix" WINEDEBUG=-all VELMORA_CAMERA=directshow \
  timeout -k 5 "$left" wine "$photo" --auto --head secondary --timeout-ms 60000 \
  "Z:${shot//\//\\}" >"$out/wine-photo.log" 2>&1
status=$?
tr -d '\r' <"$out/wine-photo.log" | grep -a 'velmora:' | head -n 5
[ "$status" = 0 ] || fail "velmora-photo.exe exited with $status (see wine-photo.log)"

check=$(python3 - "$shot" 2>&1 <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
if b[:2] != b"BM":
    sys.exit("not a BMP")
offset, = struct.unpack("<I", b[10:14])
width, height = struct.unpack("<ii", b[18:26])
bits, = struct.unpack("<H", b[28:30])
if (width, abs(height), bits) != (800, 600, 24):
    sys.exit("a %dx%d picture of %d bits, not 800x600 of 24" % (width, abs(height), bits))
stride = (width * 3 + 3) & ~3
def grey(x, y):
    row = height - 1 - y if height > 0 else y
    return b[offset + row * stride + x * 3 + 1]  # green
wanted = {(200, 150): 220, (600, 150): 160, (200, 450): 100, (600, 450): 40}
seen = {at: grey(*at) for at in wanted}
bad = [at for at in wanted if abs(seen[at] - wanted[at]) > 16]
if bad:
    sys.exit("quadrants wanted %s, seen %s" % (sorted(wanted.items()), sorted(seen.items())))
print("quadrants in place")
PY
) || fail "the picture is wrong: $check"
finish
echo "wine-photograph: PASSED ($check, $(($(up) - started)) s)"
