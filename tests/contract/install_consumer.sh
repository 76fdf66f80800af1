#!/usr/bin/env bash
# install_consumer.sh BUILD_DIR CONSUMER_SRC CMAKE [CROSS_CC TOOLCHAIN_FILE TRIPLET EMULATOR...]
# Installs the build into a scratch folder outside the system's library folders and
# builds a small C program against it, once with find_package(nuvwms) and once with
# exactly the flags of `pkg-config --cflags --libs nuvwms`; both must run.
# A plain install must leave the host stand-ins of the platform libraries out; they are
# installed afterwards as their own component (a host has no platform libraries).
# On a host: installed into a temporary prefix (not the build's own), built with cc and
# run directly; the installed programs and the find_package consumer run with a clean
# environment (env -i), finding their libraries through their relative run paths alone,
# and the installed unit and nuvwms.pc name that prefix.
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
if [ -z "$cross_cc" ]; then
  # Nothing from this environment: no LD_LIBRARY_PATH, no NUVWMS_LOG.
  env -i NUVWMS_ROOT="$NUVWMS_ROOT" "$work/cmake-build/consumer" >/dev/null 2>&1 || {
    echo "the find_package consumer did not run from $prefix with a clean environment:"
    env -i NUVWMS_ROOT="$NUVWMS_ROOT" "$work/cmake-build/consumer" 2>&1 | tail -n 3; exit 1; }
  for tool in nuvctl nuv-simd; do
    out=$(env -i "$prefix/bin/$tool" --version 2>&1) || {
      echo "$prefix/bin/$tool --version did not run with a clean environment: $out"; exit 1; }
  done
  runpath=$(readelf -d "$libdir/libnuvwms.so.1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || { echo "libnuvwms.so.1 in $libdir: RUNPATH '$runpath', not \$ORIGIN"; exit 1; }
  unit=$(find "$prefix" -name nuv-simd.service | head -n 1)
  grep -q -x -F "ExecStart=$prefix/bin/nuv-simd --root /var/lib/nuv-simd --library-log stderr" "$unit" ||
    { echo "the installed unit does not start $prefix/bin/nuv-simd: $(grep ExecStart "$unit")"; exit 1; }
  tools_note="; nuvctl, nuv-simd and the find_package consumer ran under env -i"
else
  LD_LIBRARY_PATH=$libdir "${run[@]}" "$work/cmake-build/consumer" 2>/dev/null
fi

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
echo "install consumer: find_package and pkg-config ($flags) builds ran${cross_cc:+ (cross, $triplet)}${tools_note:-}"
