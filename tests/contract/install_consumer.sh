#!/usr/bin/env bash
# install_consumer.sh BUILD_DIR CONSUMER_SRC CMAKE [CROSS_CC TOOLCHAIN_FILE TRIPLET EMULATOR...]
# Installs the build into a scratch folder outside the system's library folders and
# builds a small C program against it, once with find_package(nuvwms) and once with
# exactly the flags of `pkg-config --cflags --libs nuvwms`; both must run.
# A plain install must leave the host stand-ins of the platform libraries out; they are
# installed afterwards as their own component (a host has no platform libraries).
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

install() {  # install [cmake --install options...]
  if [ -z "$cross_cc" ]; then
    "$cmake" --install "$build" --prefix "$work/prefix" "$@" >/dev/null
  else
    DESTDIR=$work/sysroot "$cmake" --install "$build" --prefix /usr "$@" >/dev/null
  fi
}
if [ -z "$cross_cc" ]; then
  prefix=$work/prefix
  cc=cc
  configure=(-DCMAKE_PREFIX_PATH="$prefix")
else
  prefix=$work/sysroot/usr
  cc=$cross_cc
  configure=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix")
fi

install
standins=$(find "$prefix" -name 'libnuv*.so*' ! -name 'libnuvwms.so*')
if [ -n "$standins" ]; then
  echo "a plain install put the host stand-ins in:"; printf '  %s\n' $standins; exit 1
fi
install --component host-platform
libdir=$(dirname "$(find "$prefix" -name 'libnuvwms.so.1' | head -n 1)")
for lib in libnuvsocketmsg.so.1 libnuvlog.so.1 libnuvipc.so.1; do
  [ -e "$libdir/$lib" ] || { echo "the host-platform component did not install $lib"; exit 1; }
done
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
# The .pc names the install's own paths (in the sysroot, with the sysroot in front).
pc_libdir=$(pkg-config --variable=libdir nuvwms)
[ "$pc_libdir" = "$libdir" ] || [ "$work/sysroot$pc_libdir" = "$libdir" ] || {
  echo "nuvwms.pc: libdir $pc_libdir, but the library is in $libdir"; exit 1; }
flags=$(pkg-config --cflags --libs nuvwms)
"$cc" -std=c99 -pedantic -Werror "$src/consumer.c" -o "$work/pc-consumer" $flags
LD_LIBRARY_PATH=$libdir "${run[@]}" "$work/pc-consumer" 2>/dev/null
echo "install consumer: find_package and pkg-config ($flags) builds ran${cross_cc:+ (cross, $triplet)}"
