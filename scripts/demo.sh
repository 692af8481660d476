#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# One command from a fresh Debian 12 machine to a photograph: installs the dependencies, builds the
# library and the velmora-photo host (release), then takes one picture with the simulated camera
# and the automated operator, which switches to the main head, waits for the document's outline
# and presses the shutter.
#   bash scripts/demo.sh [OUTPUT]      OUTPUT defaults to velmora-demo.jpg in the current directory
# With DISPLAY or WAYLAND_DISPLAY set the dialog shows on screen while it works; without them
# velmora-photo runs it on Qt's offscreen platform.
set -euo pipefail

output=${1:-velmora-demo.jpg}
case "$output" in
  /*) ;;
  *) output="$PWD/$output" ;;
esac

mkdir -p "$(dirname "$output")"
cd "$(dirname "$0")/.."

echo "=== demo: dependencies"
bash scripts/install-deps.sh
echo "=== demo: configure and build (release)"
cmake --preset release >/dev/null
cmake --build --preset release --target velmora velmora-photo

echo "=== demo: photograph with the simulated camera"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: the dialog opens on the display and closes by itself once the picture is taken"
fi
if ! build/release/tools/photo/velmora-photo --simulate --auto "$output" >/dev/null; then
  echo "demo: no photograph was taken (see the message above)" >&2
  exit 1
fi
echo "demo: the cropped page is at $output"
