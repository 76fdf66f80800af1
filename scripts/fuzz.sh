#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a bounded time on a copy of its seed corpus, several at once. Fails
# when any target finds something (a crash, a sanitizer report, a failed check, a leak,
# a time-out); the inputs that did it are kept under build-fuzz/fuzz-runs/.
#   FUZZ_SECONDS  time per target (default 60; 30 on fewer than four cores)
#   FUZZ_JOBS     targets run at once (default: one per core, at most 6)
#   scripts/fuzz.sh [target...]   only the named targets (e.g. param_store)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh clang libclang-rt-14-dev
cores=${NUVWMS_JOBS:-$(nproc)}
# A machine of fewer than four cores runs the targets two at a time: half a minute each
# keeps the stage within its share of the test script's time there.
seconds=${FUZZ_SECONDS:-$(( cores < 4 ? 30 : 60 ))}
jobs=${FUZZ_JOBS:-$(( cores > 6 ? 6 : cores ))}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUVWMS_FUZZ=ON -DNUVWMS_BUILD_TESTS=OFF -DNUVWMS_BUILD_BENCH=OFF -DNUVWMS_BUILD_TOOLS=OFF \
  -DNUVWMS_WERROR=ON >/dev/null
cmake --build "$build" -j "$cores" --target nuvwms_fuzz

out=$build/fuzz-runs
rm -rf "$out"
mkdir -p "$out"
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for bin in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$bin" | sed 's/^fuzz_//')"); done
fi

run_one() {  # run_one NAME: one bounded run; writes NAME.log and NAME.rc
  local name=$1 corpus=$out/$1.corpus
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  local rc=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/$name-" "$corpus" \
      >"$out/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$out/$name.rc"
}
export -f run_one
export out build seconds

echo "== fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at once"
start=$(date +%s)
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
echo "fuzzing took $(( $(date +%s) - start ))s"

failed=0
printf '%-28s %10s %10s %8s  %s\n' target runs exec/s corpus result
for name in "${targets[@]}"; do
  rc=$(cat "$out/$name.rc" 2>/dev/null || echo missing)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$name.log" | grep -o '[0-9]*$' || true)
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$out/$name.log" | grep -o '[0-9]*$' || true)
  size=$(find "$out/$name.corpus" -type f | wc -l)
  result=ok
  if [ "$rc" != 0 ]; then result="FINDING (exit $rc)"; failed=1; fi
  printf '%-28s %10s %10s %8s  %s\n' "$name" "${runs:-?}" "${speed:-?}" "$size" "$result"
done
if [ "$failed" != 0 ]; then
  for name in "${targets[@]}"; do
    [ "$(cat "$out/$name.rc")" = 0 ] && continue
    echo "---- $name: end of its log ($out/$name.log)"
    grep -v '^#' "$out/$name.log" | tail -n 60
    ls "$out/$name-"* 2>/dev/null | sed 's/^/input kept: /'
  done
  echo "fuzzing found something"
  exit 1
fi
echo "no findings"
