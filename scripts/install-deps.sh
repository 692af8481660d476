#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build and test dependencies from Debian's packages, for the Linux presets, the
# Windows ones or both (see the arguments below). Idempotent: packages already
# present are left alone, and nothing is fetched when all of them are installed.
#
# The Windows builds need more: the i686 and x86_64 mingw-w64 cross compilers (posix thread
# model), Wine with its 32-bit half (the i386 architecture) and its 64-bit one, and Debian's
# source packages of OpenCV, libjpeg-turbo and libtiff (a deb-src entry), which
# scripts/build-windows-deps.sh cross-builds.
set -euo pipefail

# What to install for: `linux` (the Linux presets), `windows` (the windows-* presets), or both when
# no argument is given.
want_linux=0
want_windows=0
if [ $# -eq 0 ]; then
  want_linux=1
  want_windows=1
fi
for kind in "$@"; do
  case "$kind" in
    linux) want_linux=1 ;;
    windows) want_windows=1 ;;
    *) echo "usage: $0 [linux] [windows]" >&2; exit 2 ;;
  esac
done

# Both: the build tools, the test frameworks (the Windows builds compile googletest from Debian's
# sources in /usr/src), the display the tests run on and its CJK font, dpkg-dev for apt-get source.
packages=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format python3
  libgtest-dev libgmock-dev fonts-wqy-microhei fontconfig xvfb xauth dpkg-dev
)
if [ "$want_linux" -eq 1 ]; then
  packages+=(
    libclang-rt-14-dev
    libopencv-dev qt6-base-dev libturbojpeg0-dev libpng-dev libtiff-dev libbenchmark-dev
    heaptrack valgrind util-linux
    # Host programs of the tests: a GTK 3 host and a plain GLib host.
    libgtk-3-dev libglib2.0-dev
    # The Debian packages' check.
    lintian
    # The real-driver suite (scripts/real-drivers.sh): a guest kernel under QEMU, booted from a
    # busybox initramfs, its modules found with kmod.
    qemu-system-x86 busybox-static cpio kmod
  )
fi
if [ "$want_windows" -eq 1 ]; then
  packages+=(
    # Cross compilers, Windows headers and import libraries, static zlib for OpenCV.
    gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
    libz-mingw-w64-dev
    # The 64-bit Windows build (windows-x64): the x86_64 cross compilers.
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev
    # Wine (32-bit and 64-bit) and the fonts its prefix gets; the locale that makes Wine's ANSI
    # code page 936 (see below).
    wine wine32:i386 wine64 fonts-wine locales
    # An end-to-end test sends real X events (keys, a click) to the dialog under Wine.
    xdotool
    # The real-driver rig's Wine case: Wine's DirectShow capture reads frames with read(), which
    # uvcvideo lacks; the 32-bit libv4l emulates it.
    libv4l-0:i386 libv4lconvert0:i386
    # Velmora.lib, the MSVC import library (llvm-dlltool), checked with llvm-readobj and by a host
    # that clang compiles for the MSVC target and lld-link links; the Windows zip.
    llvm lld zip unzip
  )
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
# Another apt client (a parallel job on the same machine) may hold the lock for a while.
apt_get=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600)

need_update=0

# wine32 is an i386 package.
if [ "$want_windows" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps: adding the i386 architecture"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  need_update=1
fi

# `apt-get source` needs deb-src entries: mirror the configured deb entries once.
src_list_file=/etc/apt/sources.list.d/velmora-deb-src.sources
if [ "$want_windows" -eq 1 ] && ! grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list \
  /etc/apt/sources.list.d/; then
  echo "install-deps: adding deb-src entries ($src_list_file)"
  entries=$(
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      sed -E 's/^Types:[[:space:]]*deb$/Types: deb-src/' "$f"
      echo
    done
    # One-line format: each "deb [opts] uri suite comps" line as a stanza.
    if [ -f /etc/apt/sources.list ]; then
      sed -nE 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+([^[:space:]]+)[[:space:]]+(.*)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p' \
        /etc/apt/sources.list
    fi
  )
  if ! grep -q 'Types: deb-src' <<<"$entries"; then
    echo "install-deps: no deb entries found to mirror as deb-src" >&2
    exit 1
  fi
  printf '%s\n' "$entries" | "${sudo_cmd[@]}" tee "$src_list_file" >/dev/null
  need_update=1
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ "$need_update" -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
else
  export DEBIAN_FRONTEND=noninteractive
  # Always refresh the lists before installing: wine32:i386 pulls amd64 packages up to the
  # versions of its i386 half, and stale lists then name files the mirror no longer has.
  "${apt_get[@]}" update -q
  if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    "${apt_get[@]}" install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

# The Windows host tests pass a GBK path under LC_ALL=zh_CN.UTF-8, where Wine's ANSI code page is
# 936. Wine takes the code page from the system's locale, and without a generated zh_CN.UTF-8 it
# silently stays at 1252. Enabled in locale.gen, so that a later locale-gen keeps it.
locales=$(locale -a 2>/dev/null || true)
if [ "$want_windows" -eq 1 ] && ! grep -qix 'zh_CN\.utf-\?8' <<<"$locales"; then
  echo "install-deps: generating the zh_CN.UTF-8 locale"
  if grep -qE '^[#[:space:]]*zh_CN\.UTF-8 UTF-8' /etc/locale.gen; then
    "${sudo_cmd[@]}" sed -i -E 's/^[#[:space:]]*(zh_CN\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  else
    echo 'zh_CN.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen --keep-existing
fi
