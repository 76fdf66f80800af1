#!/usr/bin/env bash
# check_subproject.sh SOURCE_DIR CMAKE [CMAKE_OPTIONS...]
# The project as a part of another (add_subdirectory, as FetchContent does it): only the
# library is built by default (no tools, tests or benchmarks), none of its compile options
# or definitions reaches the parent's targets, and it makes no CPack configuration for the
# parent. As the top level, BUILD_TESTING=OFF leaves the tests out. Configure only.
set -euo pipefail
src=$1 cmake=$2
shift 2
work=$(mktemp -d /tmp/nuvwms-subproject.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

mkdir -p "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(parent C CXX)
add_subdirectory("$src" nuvwms)
add_executable(parent_app main.c)
target_link_libraries(parent_app PRIVATE nuvwms)
CMAKE
printf '#include <nuv_wms_db.h>\nint main(void) { return nuv_wms_db_has_para("x") < 0; }\n' >"$work/parent/main.c"
"$cmake" -S "$work/parent" -B "$work/parent-build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" \
  >"$work/parent.log" 2>&1 || { cat "$work/parent.log"; exit 1; }
# Ninja's file has an order-dependency rule for every target that compiles.
targets=$(sed -n 's/^build cmake_object_order_depends_target_\([^ :]*\): .*/\1/p' "$work/parent-build/build.ninja")
for t in nuvwms parent_app; do
  grep -q -x -F "$t" <<<"$targets" || fail "as a subproject: no target $t"
done
built=$(grep -x -E 'nuvctl|nuv-simd|nuv_simd_core|nuv_temp_root|.*test.*|.*bench.*|fuzz_.*' <<<"$targets" | tr '\n' ' ' || true)
[ -z "$built" ] || fail "as a subproject, built by default: $built"
[ ! -e "$work/parent-build/CPackConfig.cmake" ] || fail "as a subproject: a CPack configuration for the parent"
parent_cmd=$(grep -F '"command"' "$work/parent-build/compile_commands.json" | grep -F -e "-c $work/parent/main.c" || true)
[ -n "$parent_cmd" ] || fail "no compile command of the parent's main.c"
for flag in -Wshadow -Wformat=2 -D_FILE_OFFSET_BITS=64 -Werror; do
  grep -q -e " $flag " <<<"$parent_cmd" && fail "the parent's compile has the project's $flag"
done
lib_cmd=$(grep -F '"command"' "$work/parent-build/compile_commands.json" | grep -F '/db/' | head -n 1)
for flag in -Wshadow -D_FILE_OFFSET_BITS=64; do
  grep -q -e " $flag " <<<"$lib_cmd" || fail "the library's own compile lacks $flag"
done

# The project on its own with CTest's BUILD_TESTING=OFF: no tests.
"$cmake" -S "$src" -B "$work/top-build" -G Ninja -DBUILD_TESTING=OFF -DNUVWMS_BUILD_BENCH=OFF "$@" \
  >"$work/top.log" 2>&1 || { cat "$work/top.log"; exit 1; }
grep -q '^NUVWMS_BUILD_TESTS:BOOL=OFF$' "$work/top-build/CMakeCache.txt" ||
  fail "BUILD_TESTING=OFF, but NUVWMS_BUILD_TESTS is $(grep '^NUVWMS_BUILD_TESTS:' "$work/top-build/CMakeCache.txt")"
[ ! -e "$work/top-build/tests" ] || fail "BUILD_TESTING=OFF, but the tests are configured"
[ "$status" != 0 ] || echo "subproject: the library alone, no option of its own in the parent's compile; BUILD_TESTING=OFF honoured"
exit $status
