#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the device build for 32-bit and
# 64-bit ARM with the whole suite run under qemu-user (NUVWMS_CROSS=0 skips that stage),
# then every fuzz target for a bounded time (FUZZ_SECONDS each, default 60). Prints the
# time of each stage at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
jobs=${NUVWMS_JOBS:-$(nproc)}

run_suite() {  # run_suite BUILD_DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600 2>&1 | bash "$root/scripts/ctest-summary.sh";
   exit "${PIPESTATUS[0]}")
}

stage_times=()
stage() {  # stage NAME COMMAND...: runs one stage and notes its time
  local name=$1; shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  stage_times+=("$(printf '%-72s %5ss' "$name" $((SECONDS - start)))")
}

stage "build and test" run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  stage "build and test under AddressSanitizer and UndefinedBehaviorSanitizer" \
  run_suite build-asan -DNUVWMS_SANITIZE=ON -DNUVWMS_BUILD_BENCH=OFF
if [ "${NUVWMS_CROSS:-1}" != 0 ]; then
  stage "device build for ARM, the suite under qemu-user" bash scripts/cross-test.sh
fi
stage "fuzzing: every target for a bounded time" bash scripts/fuzz.sh
echo "== stage times"
printf '%s\n' "${stage_times[@]}"
echo "all test stages passed"
