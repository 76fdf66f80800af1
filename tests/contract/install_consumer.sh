#!/usr/bin/env bash
# install_consumer.sh BUILD_DIR CONSUMER_SRC CMAKE
# Installs the build into a temporary prefix and builds a small C program against it,
# once with find_package(nuvwms) and once with pkg-config; both must run.
set -euo pipefail
build=$1 src=$2 cmake=$3
work=$(mktemp -d /tmp/nuvwms-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libnuvwms.so.1' | head -n 1)")
export NUVWMS_ROOT=$work/root
mkdir -p "$NUVWMS_ROOT/nuv/nuvconf/sms/sms_db"

"$cmake" -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
"$cmake" --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake-build/consumer" 2>/dev/null

export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c99 -pedantic -Werror $(pkg-config --cflags nuvwms) "$src/consumer.c" \
   -o "$work/pc-consumer" $(pkg-config --libs nuvwms) -Wl,-rpath-link,"$libdir"
LD_LIBRARY_PATH=$libdir "$work/pc-consumer" 2>/dev/null
echo "install consumer: find_package and pkg-config builds ran"
