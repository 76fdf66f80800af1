#!/usr/bin/env bash
# The device build: the tree cross-compiled for 32-bit ARM (arm-linux-gnueabihf) and
# 64-bit ARM (aarch64-linux-gnu), its tests run under qemu-user through the toolchain's
# emulator, and the Debian packages of each architecture made (cpack -G DEB) and checked.
#   scripts/cross-test.sh [arm-linux-gnueabihf] [aarch64-linux-gnu]   (default: both)
#
# What runs where (a test under qemu-user is about ten times slower than on the host):
#  - the targets of NUVWMS_CROSS_FULL (default: arm-linux-gnueabihf, the 32-bit one, whose
#    type sizes differ from the host's) build the whole tree and run the whole suite, the
#    fault sweeps sampled: NUVWMS_FAULT_SWEEP_EVERY (default here 4; 1 runs every sweep,
#    tests/fault/harness/sweep.h) runs a fixed quarter of each function's sweeps; the
#    benchmark binary runs once;
#  - every other target builds the library, the tools and the unit tests of the families
#    (tests/common, text, db, sms, pbm, ussd, platform) and runs those.
# Every build treats warnings as errors and carries line tables only (-g1), and links
# nuv-simd with the target's libgammu (NUVWMS_GAMMU=ON; scripts/install-cross-deps.sh
# unpacks it beside the multiarch folders).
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
full=" ${NUVWMS_CROSS_FULL:-arm-linux-gnueabihf} "
export NUVWMS_FAULT_SWEEP_EVERY=${NUVWMS_FAULT_SWEEP_EVERY:-4}
families=(common text db sms pbm ussd platform)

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
  t=${targets[$i]} arch=${arches[$i]} dir=build-${arches[$i]}
  start=$SECONDS
  whole=0
  [[ "$full" == *" $t "* ]] && whole=1
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
        -DNUVWMS_WERROR=ON -DNUVWMS_GAMMU=ON -DNUVWMS_BUILD_BENCH=$([ $whole = 1 ] && echo ON || echo OFF) \
        -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=$([ $whole = 1 ] && echo OFF || echo ON) \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$t.cmake" >/dev/null
  # The emulator as the toolchain set it (a CMake list).
  emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$dir/CMakeCache.txt")
  IFS=';' read -r -a emulator <<<"$emulator"
  select=()
  if [ $whole = 1 ]; then
    echo "== device build $t: build, then every test under qemu-user (fault sweeps: every ${NUVWMS_FAULT_SWEEP_EVERY}th)"
    cmake --build "$dir" -j "$jobs"
  else
    echo "== device build $t: library, tools and the families' unit tests, run under qemu-user"
    units=()
    for f in "${families[@]}"; do
      for src in tests/"$f"/*_test.cpp; do
        [ -e "$src" ] && units+=("${f}_$(basename "$src" .cpp)")
      done
    done
    # The manual pages too: the tools' package installs them.
    pages=()
    grep -q '^build nuv_man_pages:' "$dir/build.ninja" && pages=(nuv_man_pages)
    cmake --build "$dir" -j "$jobs" --target nuvwms nuv-simd nuvctl "${pages[@]}" "${units[@]}"
    # The tests of those executables, by number (the others are not built).
    pattern="/tests/($(IFS='|'; echo "${units[*]}"))(\"| |$)"
    numbers=$(cd "$dir" && ctest -N -V | sed -n -E "s/^ *([0-9]+): Test command: (.*)/\1 \2/p" \
              | grep -E "$pattern" | cut -d' ' -f1 | paste -sd, -)
    [ -n "$numbers" ] || { echo "no unit tests found in $dir"; exit 1; }
    select=(-I "0,0,0,$numbers")
  fi
  (cd "$dir" && NUVWMS_EMULATOR="${emulator[*]}" ctest -j "$jobs" --output-on-failure \
     --timeout 1800 -LE no_emulation "${select[@]}" "${exclude[@]}" 2>&1 \
     | bash "$root/scripts/ctest-summary.sh"; exit "${PIPESTATUS[0]}")
  if [ $whole = 1 ] && [ -x "$dir/bench/nuvwms_bench" ]; then
    echo "== $t: benchmarks run once under emulation (proves they run; emulated timings mean nothing)"
    "${emulator[@]}" "$dir/bench/nuvwms_bench" --benchmark_min_time=0.001 >"$dir/bench.txt" 2>&1 || {
      tail -n 40 "$dir/bench.txt"; exit 1; }
    echo "$(grep -c '^BM_' "$dir/bench.txt" || true) benchmarks ran (output in $dir/bench.txt)"
  fi
  rm -f "$dir"/*.deb
  (cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log"; exit 1; }
  bash tests/contract/check_packages.sh "$root/$dir" "$arch" "$t"
  echo "== device build $t passed in $((SECONDS - start)) s"
done
