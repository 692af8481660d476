#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the README's pictures in docs/images/ (this script is the only way they are made), from the
# simulated camera with its default scene:
#   dialog_main_head.png  the capture dialog under Xvfb on the main head, with the document's
#                         outline, as the automated operator sees it just before the shutter
#   capture_before.png    what the main head sees: one 1600 x 1200 frame, scaled to 800 x 600
#   capture_after.jpg     the photograph that shutter saved: upright and cropped to the document
#   dialog_windows.png    the same dialog of Velmora.dll under Wine (Xvfb), on the main head with
#                         the outline; made when the windows-x86 build has velmora-photo.exe
#   bash scripts/readme-images.sh [BUILD_DIR]
# BUILD_DIR defaults to build/release, configured here when it is not yet. The tools it needs are
# built first; the dependencies come from scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
out=docs/images
for command in xvfb-run xauth; do
  if ! command -v "$command" >/dev/null; then
    echo "readme-images: $command is missing; run bash scripts/install-deps.sh" >&2
    exit 1
  fi
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  if [ $# -gt 0 ]; then
    echo "readme-images: $build is not a configured build directory" >&2
    exit 1
  fi
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target velmora velmora-photo velmora-camera velmora-scan

photo=$build/tools/photo/velmora-photo
camera=$build/tools/camera/velmora-camera
scan=$build/tools/scan/velmora-scan
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# The default scene every time: no tilt or page of a developer's own.
unset VELMORA_SIM_ANGLE VELMORA_SIM_DOCUMENT
export VELMORA_CAMERA=simulated

# The dialog as an X server shows it, and the photograph its shutter saves.
rm -f "$out/dialog_main_head.png"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x700x24" \
  "$photo" --simulate --auto --screenshot "$out/dialog_main_head.png" "$tmp/after.jpg" >/dev/null
if [ ! -f "$out/dialog_main_head.png" ]; then
  echo "readme-images: the dialog was not pictured" >&2
  exit 1
fi
cp "$tmp/after.jpg" "$out/capture_after.jpg"

# One frame of the main head, found by its USB identifiers in the camera list.
main=$("$camera" --list | sed -n 's/^\([0-9][0-9]*\): .*VID_2E53&PID_4C6B.*/\1/p' | head -n 1)
if [ -z "$main" ]; then
  echo "readme-images: the simulated camera lists no main head" >&2
  exit 1
fi
"$camera" --device "$main" --size 1600x1200 --frames 3 --snapshot "$tmp/main.png" >/dev/null
# Scaled to 800 x 600 by the capture pipeline itself: a main-head crop to a box that is the whole
# frame, upright, leaves only the scaling.
"$scan" --head main --box 0,0,1600,0,1600,1200,0,1200 --angle 0 "$tmp/main.png" \
  "$out/capture_before.png"

# The Windows dialog, pictured by velmora-photo.exe's operator as a BMP, saved as PNG by the scan
# tool (a secondary-head save keeps a picture as it is).
windows_photo=build/windows-x86/src/device_interface/velmora-photo.exe
if [ -f "$windows_photo" ]; then
  rm -f "$tmp/windows.bmp"
  bash scripts/wine-test-env.sh wine "$windows_photo" --simulate --auto \
    --screenshot "Z:$tmp/windows.bmp" "Z:$tmp/windows-after.jpg" >/dev/null
  if [ ! -f "$tmp/windows.bmp" ]; then
    echo "readme-images: the Windows dialog was not pictured" >&2
    exit 1
  fi
  "$scan" --head secondary "$tmp/windows.bmp" "$out/dialog_windows.png"
  du -b "$out/dialog_windows.png"
else
  echo "readme-images: no $windows_photo (cmake --build --preset windows-x86): Windows dialog kept"
fi

du -b "$out/dialog_main_head.png" "$out/capture_before.png" "$out/capture_after.jpg"
echo "readme-images: total $(du -cb "$out"/* | tail -n 1 | cut -f 1) bytes in $out"
