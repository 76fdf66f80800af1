#!/usr/bin/env bash
# Builds and runs every test: the normal build; the library and tools in Release and
# MinSizeRel (gcc) and Release (clang) with the Debian packages (scripts/release-builds.sh);
# the suite under AddressSanitizer and UndefinedBehaviorSanitizer; the device build for
# 32-bit and 64-bit ARM under qemu-user (scripts/cross-test.sh; NUVWMS_CROSS=0 skips
# it); then every fuzz target for a bounded time (FUZZ_SECONDS each, default 60). Every
# build treats warnings as errors (NUVWMS_WERROR). Prints the time of each stage at the
# end, in seconds of the clock and of the processors.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
jobs=${NUVWMS_JOBS:-$(nproc)}
export NUVWMS_JOBS=$jobs

run_suite() {  # run_suite BUILD_DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVWMS_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600 \
     ${NUVWMS_CTEST_EXCLUDE:+-E "$NUVWMS_CTEST_EXCLUDE"} 2>&1 | bash "$root/scripts/ctest-summary.sh";
   exit "${PIPESTATUS[0]}")
}

times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu_seconds() {  # processor seconds (user + system) of the children in the times file
  sed -n 2p "$times_file" | awk '{ s = 0
    for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    printf "%d\n", s }'
}

stage_times=()
stage() {  # stage NAME COMMAND...: runs one stage and notes its time
  local name=$1; shift
  local start=$SECONDS cpu cpu_end
  times >"$times_file"  # here, in this shell: in a subshell it counts only its own children
  cpu=$(cpu_seconds)
  echo "== $name"
  "$@"
  times >"$times_file"
  cpu_end=$(cpu_seconds)
  stage_times+=("$(printf '%-70s %5ss %6s cpu-s' "$name" $((SECONDS - start)) $((cpu_end - cpu)))")
}

stage "build and test" run_suite build
stage "library and tools: Release, MinSizeRel, clang; Debian packages" bash scripts/release-builds.sh
# The sanitizer build: -O1 with line tables only (-g1), as AddressSanitizer advises; it
# compiles in half the time of -O2 -g, and its reports still name file and line.
# The browser tests are left out there: they test the page in Chromium, which is not built
# with the sanitizers; nuv-web under them is tested by its API tests and fuzz target.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
NUVWMS_CTEST_EXCLUDE='^browser\.' \
  stage "build and test under AddressSanitizer and UndefinedBehaviorSanitizer" \
  run_suite build-asan -DNUVWMS_SANITIZE=ON -DNUVWMS_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
if [ "${NUVWMS_CROSS:-1}" != 0 ]; then
  stage "device build for ARM, the suite under qemu-user" bash scripts/cross-test.sh
fi
stage "fuzzing: every target for a bounded time" bash scripts/fuzz.sh
echo "== stage times (clock, processors)"
printf '%s\n' "${stage_times[@]}"
echo "all test stages passed"
