#!/usr/bin/env bash
# Pictures the capture dialog as a real X server shows it: runs velmora-photograph under Xvfb on
# the simulated camera, switches to the main head, grabs the screen and presses the shutter.
#   bash scripts/screenshot.sh [BUILD_DIR] [SHOT.png]
# Writes SHOT.png (default: BUILD_DIR/test-artefacts/dialog_xvfb.png) and the photograph beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
shot=${2:-$build/test-artefacts/dialog_xvfb.png}
tool=$build/tools/photo/velmora-photo
if [ ! -x "$tool" ]; then
  echo "screenshot: build $tool first (cmake --build --preset release)" >&2
  exit 1
fi
mkdir -p "$(dirname "$shot")"
VELMORA_CAMERA=simulated QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x700x24" \
  "$tool" --simulate --auto --screenshot "$shot" "${shot%.png}_photograph.jpg"
echo "screenshot: $shot"
