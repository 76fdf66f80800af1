#!/usr/bin/env bash
# Builds the library and runs its main job on a host, in a fresh device root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
root=$(mktemp -d /tmp/nuvwms-demo.XXXXXX)
echo "== device root $root (library log lines in $root/demo.log)"
./build/tools/nuv-param-demo "$root" 2>"$root/demo.log"
