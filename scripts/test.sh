#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the device build for 32-bit and
# 64-bit ARM with the whole suite run under qemu-user (NUVWMS_CROSS=0 skips that stage).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

run_suite() {  # run_suite BUILD_DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300 2>&1 | grep -v '^I:' | tail -n 40;
   exit "${PIPESTATUS[0]}")
}

echo "== build and test"
run_suite build
echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DNUVWMS_SANITIZE=ON -DNUVWMS_BUILD_BENCH=OFF

if [ "${NUVWMS_CROSS:-1}" != 0 ]; then
  bash scripts/cross-test.sh
fi
echo "all test stages passed"
