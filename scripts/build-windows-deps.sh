#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds the Windows builds' dependencies from Debian's source packages, static, for
# i686-w64-mingw32 (windows-x86, the default) or x86_64-w64-mingw32 (windows-x64, --arch x64):
#   - OpenCV core and imgproc (`apt-get source opencv`): every optional backend off, no parallel
#     framework (see below), zlib from libz-mingw-w64-dev;
#   - libjpeg-turbo (`apt-get source libjpeg-turbo`): the JPEG encoder of the saved picture, and
#     TurboJPEG, the cameras' MJPG decoder;
#   - libtiff (`apt-get source tiff`): the TIFF encoder of the saved picture;
#   - Google Benchmark (`apt-get source benchmark`): the library of the drawing benchmark;
#   - a copy of mingw-w64's static winpthreads (mingw-w64-i686-dev or mingw-w64-x86-64-dev) in
#     which two of its internal variables are made visible to the linker, so that Velmora.dll can
#     release what winpthreads holds for the unloading thread at FreeLibrary (see
#     src/device_interface/dll_main_win32.cpp).
# googletest is not built here: the project's CMake builds it from /usr/src/googletest.
#
#   bash scripts/build-windows-deps.sh [--arch x86|x64] [-j JOBS]
#
# Each package installs into a cache keyed by its Debian source version and by a digest of its
# build recipe (these flags and the compiler's version):
#   ${VELMORA_DEPS_CACHE:-$HOME/.cache/velmora}/windows-<arch>/<package>-<version>-<digest>
# and a link <package> beside it names the current one (the toolchain file looks there). A second
# run with the same versions finds the install and builds nothing. Sources and build trees are
# removed after a successful install; a failed build leaves no install behind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

jobs=$(nproc)
arch=x86
while [ $# -gt 0 ]; do
  case "$1" in
    -j)
      if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
        echo "usage: $0 [--arch x86|x64] [-j JOBS]: -j needs a number of jobs" >&2
        exit 2
      fi
      jobs=$2
      shift 2
      ;;
    -j*) jobs=${1#-j}; shift ;;
    --arch) arch=$2; shift 2 ;;
    --arch=*) arch=${1#--arch=}; shift ;;
    *) echo "usage: $0 [--arch x86|x64] [-j JOBS]" >&2; exit 2 ;;
  esac
done
case "$arch" in
  x86) triple=i686-w64-mingw32 mingw_dev=mingw-w64-i686-dev ;;
  x64) triple=x86_64-w64-mingw32 mingw_dev=mingw-w64-x86-64-dev ;;
  *) echo "build-windows-deps: --arch takes x86 or x64, not $arch" >&2; exit 2 ;;
esac
toolchain="$root/cmake/toolchains/$triple.cmake"
toolchain_common="$root/cmake/toolchains/mingw-w64-common.cmake"

cache="${VELMORA_DEPS_CACHE:-$HOME/.cache/velmora}/windows-$arch"
mkdir -p "$cache"
# One builder at a time per cache (parallel runs on one machine share it).
exec 9>"$cache/.lock"
flock 9

cxx=$triple-g++-posix
compiler_id=$("$cxx" --version | head -n 1)

opencv_flags=(
  -DBUILD_LIST=core,imgproc -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF
  -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF
  -DBUILD_ZLIB=OFF -DZLIB_LIBRARY=/usr/$triple/lib/libz.a
  -DZLIB_INCLUDE_DIR=/usr/$triple/include
  -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_LAPACK=OFF -DWITH_EIGEN=OFF
  -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF -DWITH_FFMPEG=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF
  -DWITH_WIN32UI=OFF -DWITH_OPENEXR=OFF -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF
  -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_QUIRC=OFF
  -DWITH_VTK=OFF -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_VA=OFF -DWITH_CUDA=OFF -DWITH_OPENVX=OFF
  -DWITH_GSTREAMER=OFF -DWITH_1394=OFF -DWITH_V4L=OFF -DWITH_OBSENSOR=OFF -DWITH_CAROTENE=OFF
  -DOPENCV_DNN_OPENCL=OFF -DCV_TRACE=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF
  # No parallel framework: parallel_for_ runs on the calling thread. A pthreads pool's workers
  # would outlive every photograph, and the pool's static destructor joins them, which hangs
  # FreeLibrary under the loader lock.
  -DWITH_PTHREADS_PF=OFF -DWITH_OPENMP=OFF -DWITH_TBB=OFF -DWITH_HPX=OFF
  -DPARALLEL_ENABLE_PLUGINS=OFF -DVIDEOIO_ENABLE_PLUGINS=OFF -DHIGHGUI_ENABLE_PLUGINS=OFF
  # The Linux layout (lib/, include/opencv4, lib/cmake/opencv4) instead of x86/mingw/staticlib.
  -DOPENCV_LIB_INSTALL_PATH=lib -DOPENCV_LIB_ARCHIVE_INSTALL_PATH=lib
  -DOPENCV_3P_LIB_INSTALL_PATH=lib/opencv4/3rdparty -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4
  -DOPENCV_INCLUDE_INSTALL_PATH=include/opencv4 -DOPENCV_BIN_INSTALL_PATH=bin
  -DOPENCV_OTHER_INSTALL_PATH=share/opencv4 -DOPENCV_LICENSES_INSTALL_PATH=share/licenses/opencv4
)
# Without SIMD: no nasm, a 5 s build, and the same encoder output as the C code paths everywhere.
libjpeg_flags=(
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=ON
  -DWITH_JPEG8=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
)

# libtiff, the TIFF encoder of the saved picture (LZW with horizontal differencing, as on Linux;
# Wine's WIC TIFF encoder ignores the compression it is asked for): the library alone, no codec
# but its own LZW, no tools.
tiff_flags=(
  -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF
  -Dtiff-deprecated=OFF -Dzlib=OFF -Dlibdeflate=OFF -Dpixarlog=OFF -Djpeg=OFF -Dold-jpeg=OFF
  -Djpeg12=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dcxx=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
)

# Google Benchmark, for the Windows drawing benchmark (run under Wine): the library alone.
benchmark_flags=(
  -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF
  -DBENCHMARK_ENABLE_INSTALL=ON -DBUILD_SHARED_LIBS=OFF
  # Debian's patch takes the version from GIT_VERSION; 0.0.0 means "the project()'s own".
  -DGIT_VERSION=0.0.0
)

# The versions the source lists know, highest first. The highest is built; a lower one only when
# the archive no longer has the highest one's files (a mirror behind its lists).
source_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rVu
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# What a failed or interrupted build leaves is removed: a later run starts it afresh.
partial=()
remove_partial() {
  if [ ${#partial[@]} -gt 0 ]; then rm -rf "${partial[@]}"; fi
}
trap remove_partial EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# build_package PACKAGE TARGET FLAGS...: fetch, configure, build TARGET, install into the cache.
build_package() {
  local pkg=$1 target=$2
  shift 2
  local versions version digest key prefix
  versions=$(source_versions "$pkg")
  if [ -z "$versions" ]; then
    echo "build-windows-deps: no source package $pkg (is a deb-src entry configured?" \
      "scripts/install-deps.sh adds one)" >&2
    exit 1
  fi
  # The toolchain files' contents count too: a changed flag there makes a different build.
  digest=$( (printf '%s\n' "$compiler_id" "$target" "$@"; cat "$toolchain" "$toolchain_common") |
    sha256sum | cut -c1-10)
  version=$(head -n 1 <<<"$versions")
  key="$pkg-${version//:/_}-$digest"
  prefix="$cache/$key"
  if [ -f "$prefix/.complete" ]; then
    ln -sfn "$key" "$cache/$pkg"
    echo "build-windows-deps: $pkg $version cached ($prefix)"
    return
  fi

  local work="$cache/.work-$pkg-$digest" t0 t1 t2 t3 fetched=
  partial=("$work")
  remove_partial
  t0=$(now_ms)
  for version in $versions; do
    key="$pkg-${version//:/_}-$digest"
    if [ -f "$cache/$key/.complete" ]; then
      ln -sfn "$key" "$cache/$pkg"
      rm -rf "$work"
      partial=()
      echo "build-windows-deps: $pkg $version cached ($cache/$key)"
      return
    fi
    rm -rf "$work"
    mkdir -p "$work"
    if (cd "$work" && apt-get -o DPkg::Lock::Timeout=600 source -q --only-source "$pkg=$version" \
      >"$work/source.log" 2>&1); then
      fetched=1
      break
    fi
    echo "build-windows-deps: $pkg $version cannot be fetched, trying an older version" >&2
  done
  if [ -z "$fetched" ]; then
    cat "$work/source.log" >&2
    exit 1
  fi
  key="$pkg-${version//:/_}-$digest"
  prefix="$cache/$key"
  partial=("$work" "$prefix")
  # Computed paths: never remove anything outside the cache.
  case "$prefix" in
    "$cache"/?*) rm -rf "$prefix" ;;
    *) echo "build-windows-deps: refusing to remove '$prefix' outside $cache" >&2; exit 1 ;;
  esac
  local src
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n 1)
  # Debian's repack already drops most bundled libraries; none of what is left is wanted.
  rm -rf "$src/3rdparty"
  t1=$(now_ms)
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$work/configure.log" 2>&1 || {
    tail -n 40 "$work/configure.log" >&2
    exit 1
  }
  t2=$(now_ms)
  cmake --build "$work/build" -j "$jobs" --target "$target" >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    exit 1
  }
  t3=$(now_ms)
  cmake --install "$work/build" >"$work/install.log" 2>&1 || {
    tail -n 40 "$work/install.log" >&2
    exit 1
  }
  touch "$prefix/.complete"
  ln -sfn "$key" "$cache/$pkg"
  rm -rf "$work"
  partial=()
  printf 'build-windows-deps: %s %s built: source %d s, configure %d s, build %d s (-j%s) -> %s\n' \
    "$pkg" "$version" $(((t1 - t0) / 1000)) $(((t2 - t1) / 1000)) $(((t3 - t2) / 1000)) "$jobs" \
    "$prefix"
}

# winpthreads as Debian ships it, with its key lock and TLS slot global instead of file-local;
# nothing else changes. Velmora.dll links it before the compiler's own copy.
# Their C names are _pthread_key_lock and _pthread_tls; i686 symbols carry one more "_".
case "$arch" in
  x86) winpthreads_symbols=(__pthread_key_lock __pthread_tls) ;;
  x64) winpthreads_symbols=(_pthread_key_lock _pthread_tls) ;;
esac
copy_winpthreads() {
  local version digest key prefix
  version=$(dpkg-query -W -f='${Version}' "$mingw_dev")
  digest=$(printf '%s\n' "${winpthreads_symbols[@]}" | sha256sum | cut -c1-10)
  key="winpthreads-${version//:/_}-$digest"
  prefix="$cache/$key"
  if [ -f "$prefix/.complete" ]; then
    ln -sfn "$key" "$cache/winpthreads"
    echo "build-windows-deps: winpthreads $version cached ($prefix)"
    return
  fi
  partial=("$prefix")
  remove_partial
  mkdir -p "$prefix/lib"
  local globalize=()
  for symbol in "${winpthreads_symbols[@]}"; do
    globalize+=("--globalize-symbol=$symbol")
  done
  cp "/usr/$triple/lib/libwinpthread.a" "$prefix/lib/libwinpthread.a"
  "$triple-objcopy" "${globalize[@]}" "$prefix/lib/libwinpthread.a"
  local symbols
  symbols=$("$triple-nm" "$prefix/lib/libwinpthread.a")
  for symbol in "${winpthreads_symbols[@]}"; do
    if ! grep -q " D $symbol\$" <<<"$symbols"; then
      echo "build-windows-deps: winpthreads $version has no variable $symbol" >&2
      exit 1
    fi
  done
  # The compiler driver links -lpthread; Debian ships the same archive under both names.
  cp "$prefix/lib/libwinpthread.a" "$prefix/lib/libpthread.a"
  touch "$prefix/.complete"
  ln -sfn "$key" "$cache/winpthreads"
  partial=()
  echo "build-windows-deps: winpthreads $version copied -> $prefix"
}

build_package opencv all "${opencv_flags[@]}"
build_package libjpeg-turbo all "${libjpeg_flags[@]}"
build_package tiff tiff "${tiff_flags[@]}"
build_package benchmark all "${benchmark_flags[@]}"
copy_winpthreads
