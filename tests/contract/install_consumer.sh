#!/usr/bin/env bash
# install_consumer.sh BUILD_DIR CONSUMER_SRC CMAKE [CROSS_CC TOOLCHAIN_FILE TRIPLET EMULATOR...]
# Installs the build and builds a small C program against it, once with
# find_package(nuvwms) and once with pkg-config; both must run.
# On a host: installed into a temporary prefix, built with cc, run directly.
# Cross-built (the optional arguments): installed with DESTDIR into a temporary sysroot
# under /usr, as onto a device image; built with the cross compiler, the toolchain file
# and the target's pkg-config search path; run through the emulator.
set -euo pipefail
build=$1 src=$2 cmake=$3
shift 3
cross_cc=${1:-} toolchain=${2:-} triplet=${3:-}
[ $# -lt 3 ] || shift 3
run=("$@")
work=$(mktemp -d /tmp/nuvwms-install.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ -z "$cross_cc" ]; then
  prefix=$work/prefix
  "$cmake" --install "$build" --prefix "$prefix" >/dev/null
  cc=cc
  configure=(-DCMAKE_PREFIX_PATH="$prefix")
else
  prefix=$work/sysroot/usr
  DESTDIR=$work/sysroot "$cmake" --install "$build" --prefix /usr >/dev/null
  cc=$cross_cc
  configure=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix")
fi
libdir=$(dirname "$(find "$prefix" -name 'libnuvwms.so.1' | head -n 1)")
export NUVWMS_ROOT=$work/root
mkdir -p "$NUVWMS_ROOT/nuv/nuvconf/sms/sms_db"

"$cmake" -S "$src" -B "$work/cmake-build" "${configure[@]}" >/dev/null
"$cmake" --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "${run[@]}" "$work/cmake-build/consumer" 2>/dev/null

if [ -z "$cross_cc" ]; then
  export PKG_CONFIG_PATH=$libdir/pkgconfig
else
  export PKG_CONFIG_SYSROOT_DIR=$work/sysroot
  export PKG_CONFIG_LIBDIR=$libdir/pkgconfig:/usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig
fi
"$cc" -std=c99 -pedantic -Werror $(pkg-config --cflags nuvwms) "$src/consumer.c" \
   -o "$work/pc-consumer" $(pkg-config --libs nuvwms) -Wl,-rpath-link,"$libdir"
LD_LIBRARY_PATH=$libdir "${run[@]}" "$work/pc-consumer" 2>/dev/null
echo "install consumer: find_package and pkg-config builds ran${cross_cc:+ (cross, $triplet)}"
