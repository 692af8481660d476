#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a command (normally ctest for the windows-x86 build) inside a fresh headless Wine setup:
#   bash scripts/wine-test-env.sh COMMAND [ARGS...]
# For the length of the command there is
#   - a 32-bit Wine prefix of its own (WINEPREFIX; 64-bit for the windows-x64 build; a copy of the
#     one kept in the dependency cache, see below), with no crash dialog (a crash ends the
#     test with a backtrace), unmanaged windows (no window manager under Xvfb: a managed window
#     waits 2 s on every close), the fonts-wine files copied into its Fonts folder (Debian's Wine
#     does not find them where the package puts them) and the CJK faces replaced by
#     WenQuanYi Micro Hei;
#   - an Xvfb server on a display it picks itself (-displayfd: no collision with another server);
#   - a persistent wineserver with Wine's helper processes started once, their I/O on /dev/null.
#     Otherwise the helpers the first program starts inherit ctest's output pipe, ctest waits for
#     it to close, and every test takes seconds instead of a fraction of one;
#   - one desktop for the whole run, held open by a windowless program (see below), so that its
#     manager (explorer) never quits and restarts between two tests.
# On exit, whatever the command returned, the wineserver is stopped with every program it serves
# (-k: -w would never return while the helpers live), Xvfb is stopped and the prefix removed. The
# command's status is the script's status.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine.XXXXXX")
# A 32-bit prefix, or a 64-bit one for the windows-x64 build: named by WINEARCH, or by the
# command's arguments (ctest --preset windows-x64).
if [ -z "${WINEARCH:-}" ]; then
  WINEARCH=win32
  case " $* " in
    *" windows-x64 "* | *"--preset=windows-x64 "* | *"/windows-x64"*) WINEARCH=win64 ;;
  esac
fi
export WINEPREFIX="$run_dir/prefix" WINEARCH WINEDEBUG=-all
# No Mono or Gecko installer prompts: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=

cleanup() {
  local status=$?
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$run_dir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb writes the display number it chose, and a newline, once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$run_dir/display" \
  </dev/null >"$run_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  if grep -q '^[0-9][0-9]*$' "$run_dir/display" 2>/dev/null; then break; fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "wine-test-env: Xvfb did not start:" >&2
    cat "$run_dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if ! grep -q '^[0-9][0-9]*$' "$run_dir/display"; then
  echo "wine-test-env: Xvfb gave no display within 10 s" >&2
  exit 1
fi
export DISPLAY=":$(cat "$run_dir/display")"

t0=$(date +%s%N)
# make_prefix: a new prefix at $WINEPREFIX, set up as described above, its server stopped.
make_prefix() {
  # Bounded: a wineboot that waits for ever (a dead display, a stuck server) fails the run instead.
  timeout 180 wineboot --init </dev/null >"$run_dir/wineboot.log" 2>&1 || {
    echo "wine-test-env: wineboot failed or took more than 180 s:" >&2
    cat "$run_dir/wineboot.log" >&2
    exit 1
  }
  cjk_font="WenQuanYi Micro Hei"
  {
    printf 'REGEDIT4\n\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\n"ShowCrashDialog"=dword:00000000\n\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n'
    for face in "SimSun" "NSimSun" "SimHei" "MS UI Gothic" "MS Gothic" "PMingLiU" "MingLiU" \
      "Microsoft YaHei" "Microsoft YaHei UI" "Microsoft JhengHei" "Malgun Gothic" "Gulim"; do
      printf '"%s"="%s"\n' "$face" "$cjk_font"
    done
  } >"$run_dir/setup.reg"
  if compgen -G '/usr/share/wine/fonts/*' >/dev/null; then
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  if ! timeout 120 wine regedit /S "$run_dir/setup.reg" </dev/null >"$run_dir/regedit.log" 2>&1; then
    echo "wine-test-env: regedit did not apply the prefix's settings (no crash dialog, CJK fonts):" >&2
    cat "$run_dir/regedit.log" >&2
    exit 1
  fi
  # Write the registry to disk and stop the boot's server; the persistent one follows.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}

# A made prefix is kept in the dependency cache, one per architecture, keyed by Wine's version
# and by this script (which holds every setting it gets): a later run copies it (under a second)
# instead of making one (wineboot takes 10-15 s). A run whose key differs makes a new one and
# replaces the kept one. Every run still gets a prefix of its own, as new as a made one.
prefix_cache=${VELMORA_DEPS_CACHE:-$HOME/.cache/velmora}/wine-prefix
prefix_key=$(
  (wine --version; echo "$WINEARCH"; cat "${BASH_SOURCE[0]}") | sha256sum | cut -c1-12
)
kept=$prefix_cache/$WINEARCH-$prefix_key
mkdir -p "$prefix_cache"
exec 5>"$prefix_cache/.lock-$WINEARCH"
flock 5
if [ -f "$kept/.complete" ] && cp -a "$kept/prefix" "$WINEPREFIX" 2>/dev/null; then
  prefix_origin="copied from $kept"
else
  rm -rf "$WINEPREFIX"
  make_prefix
  prefix_origin="made"
  # Kept only when the copy is whole; a failed copy leaves nothing behind.
  rm -rf "$prefix_cache/$WINEARCH-"*
  if mkdir -p "$kept" && cp -a "$WINEPREFIX" "$kept/prefix"; then
    touch "$kept/.complete"
  else
    rm -rf "$kept"
  fi
fi
flock -u 5
exec 5>&-
# The prefix names the folder of its server's socket in a file of its own: each copy picks anew.
rm -f "$WINEPREFIX/wineserver"

# The persistent server (it exits non-zero when one runs already), then Wine's helper processes
# (services, explorer, ...) once, all detached from our output.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
# The desktop held open for the whole run by a program without a window (cmd waiting on a pipe
# that is never written), as a logged-in user's desktop stays on Windows. Wine closes the desktop
# one second after the last program on it has gone, and its manager (explorer) quits; the next
# program that needs a window starts a new one. In the runs watched, that happened while a test
# spent more than a second outside Wine (the zip's C example is configured and compiled before it
# runs), and one run failed there: from that test on, no program could make a window.
mkfifo "$run_dir/desktop-holder"
exec 4<>"$run_dir/desktop-holder"
wine cmd /c "echo holding& pause" <&4 >"$run_dir/desktop-holder.log" 2>/dev/null 4>&- &
for _ in $(seq 600); do
  if grep -q '^holding' "$run_dir/desktop-holder.log" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! grep -q '^holding' "$run_dir/desktop-holder.log" 2>/dev/null; then
  echo "wine-test-env: the program that holds the desktop did not start within 60 s" >&2
  exit 1
fi
t1=$(date +%s%N)
ms=$(((t1 - t0) / 1000000))
printf 'wine-test-env: prefix (%s) and server ready in %d.%01d s (WINEPREFIX=%s, DISPLAY=%s)\n' \
  "$prefix_origin" $((ms / 1000)) $((ms % 1000 / 100)) "$WINEPREFIX" "$DISPLAY"

status=0
"$@" 4>&- || status=$?
exit "$status"
