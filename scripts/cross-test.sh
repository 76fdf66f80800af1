#!/usr/bin/env bash
# The device build: the whole tree (library, tools, tests, benchmarks) cross-compiled for
# 32-bit ARM (arm-linux-gnueabihf) and 64-bit ARM (aarch64-linux-gnu), every test run under
# qemu-user through the toolchain's emulator, and the benchmark binary run once.
#   scripts/cross-test.sh [arm-linux-gnueabihf] [aarch64-linux-gnu]   (default: both)
#
# Every test runs through the toolchain's emulator (CMAKE_CROSSCOMPILING_EMULATOR). This
# machine runs no foreign binary by itself (no binfmt_misc), so a test that starts a
# program of the build puts $NUVWMS_EMULATOR in front of it (unset on a host).
# Tests that cannot run under emulation carry the CTest label "no_emulation" (set it with
# set_tests_properties or the PROPERTIES of gtest_discover_tests) and name the reason
# beside it; NUVWMS_CROSS_EXCLUDE adds a regular expression of test names to skip.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(arm-linux-gnueabihf aarch64-linux-gnu)
jobs=${NUVWMS_JOBS:-$(nproc)}

arches=()
for t in "${targets[@]}"; do
  case "$t" in
    arm-linux-gnueabihf) arches+=(armhf) ;;
    aarch64-linux-gnu) arches+=(arm64) ;;
    *) echo "cross-test: unknown target $t" >&2; exit 2 ;;
  esac
done
bash scripts/install-cross-deps.sh "${arches[@]}"

exclude=()
[ -z "${NUVWMS_CROSS_EXCLUDE:-}" ] || exclude=(-E "$NUVWMS_CROSS_EXCLUDE")

for i in "${!targets[@]}"; do
  t=${targets[$i]} dir=build-${arches[$i]}
  start=$SECONDS
  echo "== device build $t: build, then every test under qemu-user"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$t.cmake" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The emulator as the toolchain set it (a CMake list).
  emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$dir/CMakeCache.txt")
  IFS=';' read -r -a emulator <<<"$emulator"
  (cd "$dir" && NUVWMS_EMULATOR="${emulator[*]}" ctest -j "$jobs" --output-on-failure \
     --timeout 1800 -LE no_emulation "${exclude[@]}" 2>&1 | bash "$root/scripts/ctest-summary.sh";
   exit "${PIPESTATUS[0]}")
  if [ -x "$dir/bench/nuvwms_bench" ]; then
    echo "== $t: benchmarks run once under emulation (proves they run; emulated timings mean nothing)"
    "${emulator[@]}" "$dir/bench/nuvwms_bench" --benchmark_min_time=0.001 >"$dir/bench.txt" 2>&1 || {
      tail -n 40 "$dir/bench.txt"; exit 1; }
    echo "$(grep -c '^BM_' "$dir/bench.txt" || true) benchmarks ran (output in $dir/bench.txt)"
  fi
  echo "== device build $t passed in $((SECONDS - start)) s"
done
