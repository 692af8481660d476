#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# The camera suite against the kernel's real video drivers: uvcvideo (bound to the test rig's own
# USB cameras through the USB/IP virtual host controller) and vivid. This machine's kernel has no
# video modules, so the suite runs in a guest: Debian's 6.1 kernel under QEMU (TCG), booted from
# a busybox initramfs, with the host's /usr shared read-only over 9p, so the host's own programs
# and the release build run inside.
#
#   scripts/real-drivers.sh [BUILD_DIR]      (default: build/release; needs root for apt-get)
#
# VELMORA_REAL_DRIVERS_FILTER picks cases (a gtest filter); VELMORA_REAL_DRIVERS_TIMEOUT bounds
# the guest's run in seconds (210, and 150 more with the Wine case).
#
# The Wine case: when the windows-x86 build has been made (VELMORA_REAL_DRIVERS_WINE names its
# directory, default build/windows-x86 beside the source; "none" leaves the case out), the guest
# also takes one photograph through that build's Velmora.dll under Wine, whose DirectShow reads
# the secondary head through uvcvideo (tests/real_drivers/wine_photograph.sh).
#
# The kernel package is fetched once into ${VELMORA_DEPS_CACHE:-$HOME/.cache/velmora}/real-drivers.
# Every step is bounded; whatever the outcome, no guest is left running. A machine that cannot run
# the guest makes this fail with the reason, never pass.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build/release}" 2>/dev/null && pwd) || {
  echo "real-drivers: no build directory ${1:-$source_dir/build/release} (build the release preset first)" >&2
  exit 1
}
cache_root=${VELMORA_DEPS_CACHE:-$HOME/.cache/velmora}/real-drivers
wine_build=${VELMORA_REAL_DRIVERS_WINE:-$source_dir/build/windows-x86}
if [ "$wine_build" = none ] || [ ! -x "$wine_build/src/device_interface/velmora-photo.exe" ]; then
  [ "$wine_build" = none ] || echo "real-drivers: no windows-x86 build at $wine_build; no Wine case"
  wine_build=
else
  wine_build=$(cd "$wine_build" && pwd)
fi
# Seconds of the guest run for the Wine case. Alone on a quiet machine it takes 35 to 50 s, most of
# it Wine starting under TCG; the bound leaves room for a busy one (the guest may share the CPUs
# with other suites).
wine_bound=150
default_timeout=210
wine_mount=()
if [ -n "$wine_build" ]; then
  default_timeout=$((default_timeout + wine_bound))
  wine_mount=(-virtfs "local,path=$wine_build,mount_tag=win,security_model=none,readonly=on,multidevs=remap")
fi
guest_timeout=${VELMORA_REAL_DRIVERS_TIMEOUT:-$default_timeout}  # seconds for the whole guest run
suites=("$build_dir/tests/real_drivers/real_drivers_tests"
  "$build_dir/tests/real_drivers/real_photograph_tests")
work=$build_dir/real-drivers

fail() {
  echo "real-drivers: FAILED: $*" >&2
  exit 1
}

# --- Preconditions --------------------------------------------------------------------------
[[ "$guest_timeout" =~ ^[0-9]+$ ]] && [ "$guest_timeout" -ge 60 ] ||
  fail "VELMORA_REAL_DRIVERS_TIMEOUT must be a number of seconds, at least 60 (boot and teardown take 30)"
command -v qemu-system-x86_64 >/dev/null ||
  fail "qemu-system-x86_64 is missing (install qemu-system-x86: scripts/install-deps.sh)"
qemu-system-x86_64 -device help 2>/dev/null | grep -q '"virtio-9p-pci"' ||
  fail "this qemu-system-x86_64 has no virtio-9p-pci device (no 9p sharing of /usr)"
dpkg -s busybox-static >/dev/null 2>&1 ||
  fail "busybox-static is missing (the guest's init): scripts/install-deps.sh"
for tool in cpio gzip depmod modprobe dpkg apt-get timeout; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/install-deps.sh"
done
for suite in "${suites[@]}"; do
  [ -x "$suite" ] || fail "no suite at $suite (build the release preset on Linux first)"
done
[ -x /usr/bin/python3 ] || fail "/usr/bin/python3 is missing (the rig's cameras run on it)"
if [ -n "$wine_build" ]; then
  for tool in wine wineboot wineserver Xvfb; do
    command -v "$tool" >/dev/null || fail "$tool is missing for the Wine case: scripts/install-deps.sh"
  done
  # Wine's capture reads frames with read(), which uvcvideo lacks; the 32-bit libv4l emulates it.
  for package in libv4l-0:i386 libv4lconvert0:i386; do
    dpkg -s "$package" >/dev/null 2>&1 ||
      fail "$package is missing for the Wine case: scripts/install-deps.sh"
  done
fi
case "$source_dir $build_dir ${wine_build:-}" in
  /usr/*) fail "the source and build trees cannot lie under /usr, which the guest mounts over" ;;
esac

# --- The kernel: Debian's current 6.1 image, cached ------------------------------------------
mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
timeout 600 flock 9 || fail "the kernel cache $cache_root stayed locked for 10 minutes"

package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-6\.1\.[0-9]+-[0-9]+-amd64$/ {print $2; exit}' || true)
if [ -z "$package" ]; then
  # No package lists (or no network when they were fetched): the newest kernel in the cache.
  cached=$(ls -d "$cache_root"/kernel-6.1.* 2>/dev/null | sort -V | tail -n 1 || true)
  [ -n "$cached" ] ||
    fail "apt-cache names no 6.1 kernel for linux-image-amd64 (run apt-get update) and none is cached"
  kver=${cached##*/kernel-}
  echo "real-drivers: apt-cache names no kernel; using the cached $kver"
else
  kver=${package#linux-image-}
fi
kroot=$cache_root/kernel-$kver
if [ ! -f "$kroot/.complete" ]; then
  echo "real-drivers: fetching $package into $cache_root"
  rm -rf "$kroot" "$cache_root/download"
  mkdir -p "$cache_root/download"
  (cd "$cache_root/download" && timeout 300 apt-get download -q "$package") ||
    fail "apt-get download $package failed"
  dpkg -x "$cache_root/download/${package}_"*.deb "$kroot"
  depmod -b "$kroot" "$kver"
  rm -rf "$cache_root/download"
  touch "$kroot/.complete"
fi
exec 9>&-
config=$kroot/boot/config-$kver
[ -f "$kroot/boot/vmlinuz-$kver" ] || fail "the kernel package has no boot/vmlinuz-$kver"
for option in CONFIG_9P_FS CONFIG_NET_9P_VIRTIO CONFIG_USB_VIDEO_CLASS CONFIG_USBIP_VHCI_HCD \
  CONFIG_VIDEO_VIVID; do
  grep -Eq "^$option=[ym]" "$config" || fail "the guest kernel $kver has no $option"
done

# --- The initramfs: busybox, the 9p modules, the files the host's programs read from /etc -----
rm -rf "$work"
mkdir -p "$work/root/early" "$work/out"
# Each module after the ones it needs, as modprobe orders them; built-in ones have no line.
loaded=()
for module in 9p 9pnet_virtio virtio_pci; do
  while read -r file; do
    name=$(basename "$file" .ko)
    if [[ " ${loaded[*]} " != *" $name "* ]]; then
      cp "$file" "$work/root/early/"
      loaded+=("$name")
    fi
  done < <(modprobe -d "$kroot" -S "$kver" --show-depends "$module" | awk '$1 == "insmod" {print $2}')
done
[ ${#loaded[@]} -gt 0 ] || fail "modprobe found none of the guest kernel's 9p modules"
(
  cd "$work/root"
  mkdir -p bbin usr k h proc sys dev tmp run root etc var/tmp
  ln -s usr/bin bin
  ln -s usr/sbin sbin
  ln -s usr/lib lib
  ln -s usr/lib64 lib64
  cp /bin/busybox bbin/busybox
  cp /etc/ld.so.cache /etc/passwd /etc/group /etc/nsswitch.conf etc/
  cp -a /etc/fonts /etc/alternatives /etc/ld.so.conf /etc/ld.so.conf.d etc/ 2>/dev/null || true
  cat >init <<INIT
#!/bbin/busybox sh
B=/bbin/busybox
\$B mount -t proc proc /proc
\$B mount -t sysfs sys /sys
\$B mount -t devtmpfs dev /dev
for m in ${loaded[*]}; do \$B insmod /early/\$m.ko || echo "GUEST: insmod \$m failed"; done
o=trans=virtio,version=9p2000.L,msize=524288
\$B mount -t 9p -o \$o,ro,cache=loose usr /usr && \$B mount -t 9p -o \$o,ro,cache=loose k /k &&
  \$B mount -t 9p -o \$o h /h || echo "GUEST: a 9p mount failed"
\$B mount -t tmpfs tmp /tmp
\$B mount -t tmpfs run /run
\$B mkdir -p /dev/pts /dev/shm
\$B mount -t devpts pts /dev/pts
\$B mount -t tmpfs shm /dev/shm
export PATH=/usr/sbin:/usr/bin:/bbin HOME=/root
if [ -f /h/job.sh ]; then /usr/bin/bash /h/job.sh; echo "GUEST: job rc=\$?"; fi
\$B sync
\$B poweroff -f
INIT
  chmod +x init
  find . | cpio -o -H newc --quiet | gzip -1 >"$work/initramfs.cpio.gz"
)
rm -rf "$work/root"

# --- The Wine prefix, made here: under TCG that takes minutes -------------------------------
if [ -n "$wine_build" ]; then
  WINEPREFIX=$work/wine-prefix WINEARCH=win32 WINEDEBUG=-all timeout -k 5 120 wineboot --init \
    >"$work/wineboot.log" 2>&1 || fail "wineboot --init failed (see $work/wineboot.log)"
  WINEPREFIX=$work/wine-prefix timeout 20 wineserver -k 2>/dev/null || true
fi

# --- The job inside the guest -----------------------------------------------------------------
suite_timeout=$((guest_timeout - 30))
cat >"$work/job.sh" <<JOB
set -u
o=trans=virtio,version=9p2000.L,msize=524288,ro,cache=loose
mkdir -p '$source_dir' && mount -t 9p -o \$o src '$source_dir' &&
  mkdir -p '$build_dir' && mount -t 9p -o \$o build '$build_dir' ||
  { echo "GUEST: cannot mount the trees"; echo 1 >/h/suite.rc; exit 1; }
modprobe -d /k vhci-hcd && modprobe -d /k uvcvideo && modprobe -d /k vivid n_devs=1 node_types=0x1 ||
  { echo "GUEST: modprobe failed"; echo 1 >/h/suite.rc; exit 1; }
echo "GUEST: modules loaded at \$(cut -d' ' -f1 /proc/uptime)s"
cd /tmp
mkdir -m 700 -p /run/user/0
export QT_QPA_PLATFORM=offscreen VELMORA_ALLOW_HEADLESS_PLATFORM=1 XDG_RUNTIME_DIR=/run/user/0
export VELMORA_REAL_DRIVERS_OUT=/h/out
status=0
end=\$((\$(cut -d. -f1 /proc/uptime) + $suite_timeout))
for suite in ${suites[*]}; do
  left=\$((end - \$(cut -d. -f1 /proc/uptime)))
  [ "\$left" -gt 5 ] || { echo "GUEST: no time left for \$suite"; status=1; break; }
  timeout -k 5 "\$left" "\$suite" --gtest_color=no --gtest_filter='${VELMORA_REAL_DRIVERS_FILTER:-*}' 2>&1 |
    tee -a /h/suite.log
  rc=\${PIPESTATUS[0]}
  [ "\$rc" = 0 ] || status=\$rc
done
echo "\$status" >/h/suite.rc
if [ -n '${wine_build}' ]; then
  # The head it attaches must be the only camera: vivid goes first.
  modprobe -r -d /k vivid || echo "GUEST: vivid stays loaded"
  mkdir -p '${wine_build}' && mount -t 9p -o \$o win '${wine_build}' &&
    timeout -k 5 $wine_bound bash '$source_dir/tests/real_drivers/wine_photograph.sh' '$source_dir' \
      '${wine_build}' /h/wine-prefix /h/out $((wine_bound - 10)) 2>&1 | tee /h/wine.log
  echo "\${PIPESTATUS[0]}" >/h/wine.rc
fi
JOB

# --- Boot, bounded; nothing is left running --------------------------------------------------
qemu_pid=
guest_pid=
cleanup() {
  if [ -n "$guest_pid" ]; then
    kill "$guest_pid" 2>/dev/null || true  # timeout passes it on to qemu
  fi
  if [ -f "$work/qemu.pid" ]; then
    qemu_pid=$(cat "$work/qemu.pid" 2>/dev/null || true)
  fi
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null || true
    sleep 1
    kill -9 "$qemu_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "real-drivers: booting $kver under TCG (bound ${guest_timeout}s; log $work/guest.log)"
started=$(date +%s)
set +e
timeout -k 5 "$guest_timeout" qemu-system-x86_64 -accel tcg,thread=multi -cpu max,-smap -smp 2 \
  -m 2048 -nographic -no-reboot -pidfile "$work/qemu.pid" \
  -kernel "$kroot/boot/vmlinuz-$kver" -initrd "$work/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet panic=-1" \
  -virtfs local,path=/usr,mount_tag=usr,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$kroot",mount_tag=k,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$source_dir",mount_tag=src,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$build_dir",mount_tag=build,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$work",mount_tag=h,security_model=none,multidevs=remap \
  "${wine_mount[@]}" \
  -nic none </dev/null >"$work/guest.log" 2>&1 &
# In the background, waited for: a signal to this script runs its trap at once, not after qemu.
guest_pid=$!
wait "$guest_pid"
qemu_status=$?
guest_pid=
set -e
elapsed=$(($(date +%s) - started))

touch "$work/suite.log"
grep -a -E '^\[  (PASSED|FAILED) +\]|^\[==========\] [0-9]+ tests? from' "$work/suite.log" || true
if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
  tail -n 30 "$work/guest.log" >&2
  fail "the guest did not finish within ${guest_timeout}s"
fi
[ -f "$work/suite.rc" ] || {
  tail -n 30 "$work/guest.log" >&2
  fail "the guest ran no suite (qemu exit $qemu_status; see $work/guest.log)"
}
suite_status=$(cat "$work/suite.rc")
passed=$(awk '/^\[  PASSED  \] [0-9]+ tests?\./ {n += $4} END {print n + 0}' "$work/suite.log")
if [ "$suite_status" != 0 ] || [ "$passed" -eq 0 ]; then
  grep -a -E '^\[  FAILED  \]|Failure|error:' "$work/suite.log" | head -n 40 >&2 || true
  fail "the suite failed in the guest (exit $suite_status, ${elapsed}s; log $work/suite.log)"
fi
wine_note=
if [ -n "$wine_build" ]; then
  [ "$(cat "$work/wine.rc" 2>/dev/null)" = 0 ] || {
    cat "$work/wine.log" >&2 2>/dev/null || true
    fail "the Wine photograph failed in the guest (log $work/wine.log, $work/out/wine-*.log)"
  }
  wine_note=", and a photograph through Velmora.dll under Wine"
fi
echo "real-drivers: $passed tests passed${wine_note} in ${elapsed}s of guest run ($kver)"
