#!/usr/bin/env bash
# The library and the tools (not the tests or benchmarks) as users build them, each
# without a warning (NUVWMS_WERROR=ON) and with the distribution's build flags
# (dpkg-buildflags, hardening=+all: stack protector, _FORTIFY_SOURCE, relro, bindnow), and
# the Debian packages:
#   build-release     gcc, Release, prefix /usr: `cpack -G DEB`, its packages checked with
#                     dpkg-deb, lintian (nothing to say) and hardening-check, and
#                     unpacked by dpkg (tests/contract/check_packages.sh)
#   build-minsizerel  gcc, MinSizeRel (hardening-check)
#   build-clang       clang, Release, NUVWMS_HOST_PLATFORM=OFF: linked with platform
#                     libraries found outside the build, here the stand-ins installed
#                     from build-release (`--component host-platform`) into a sysroot
#                     (hardening-check)
# Run by scripts/test.sh; NUVWMS_JOBS sets the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh clang
jobs=${NUVWMS_JOBS:-$(nproc)}
lib_only=(-DNUVWMS_BUILD_TESTS=OFF -DNUVWMS_BUILD_BENCH=OFF -DNUVWMS_WERROR=ON)

# The flags as Debian's packages take them. Given on the command line, not through the
# environment, which CMake reads only at a folder's first configure; CPPFLAGS, which
# CMake does not read at all, as NUVWMS_CPPFLAGS.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
dist_flags=(-DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DNUVWMS_CPPFLAGS="$CPPFLAGS"
            -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS"
            -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS")
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  echo "-- $dir: $*"
  cmake -S . -B "$dir" -G Ninja "${lib_only[@]}" "${dist_flags[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build-release -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
rm -f build-release/*.deb
(cd build-release && cpack -G DEB >cpack.log 2>&1) || { cat build-release/cpack.log; exit 1; }
triplet=$(sed -n 's/^CMAKE_LIBRARY_ARCHITECTURE:[A-Z]*=//p' build-release/CMakeCache.txt)
[ -n "$triplet" ] || triplet=$(gcc -print-multiarch)
bash tests/contract/check_packages.sh "$root/build-release" "$(dpkg --print-architecture)" "$triplet" cc

build build-minsizerel -DCMAKE_BUILD_TYPE=MinSizeRel

# The device's platform libraries stand outside the build: the host stand-ins, installed.
sysroot=$root/build-clang-platform
rm -rf "$sysroot"
DESTDIR=$sysroot cmake --install build-release --component host-platform >/dev/null
platform_dir=$sysroot/usr/lib/$triplet
for l in nuvsocketmsg nuvlog nuvipc; do  # a device's library folder has the link names too
  ln -sf "lib$l.so.1" "$platform_dir/lib$l.so"
done
CC=clang CXX=clang++ build build-clang -DCMAKE_BUILD_TYPE=Release \
  -DNUVWMS_HOST_PLATFORM=OFF -DCMAKE_LIBRARY_PATH="$platform_dir"
built=$(find build-clang -name 'libnuv*.so*' ! -name 'libnuvwms.so*')
[ -z "$built" ] || { echo "NUVWMS_HOST_PLATFORM=OFF built stand-ins: $built"; exit 1; }
for l in nuvsocketmsg nuvlog nuvipc; do
  readelf -d build-clang/libnuvwms.so.1 | grep -q "NEEDED.*\[lib$l.so.1\]" ||
    { echo "build-clang/libnuvwms.so.1 does not need lib$l.so.1"; exit 1; }
done
LD_LIBRARY_PATH=$platform_dir build-clang/tools/nuvctl --help >/dev/null
# None of them needs a C++ runtime (these builds have no tests: the check by hand).
for d in build-release build-minsizerel build-clang; do
  bash tests/contract/check_runtime_deps.sh "$d/libnuvwms.so.1"
done
# The packages of build-release are checked by check_packages.sh; the others here.
for dir in build-minsizerel build-clang; do
  hardening-check --quiet --nocfprotection "$dir/libnuvwms.so.1" "$dir/tools/nuvctl" "$dir/tools/nuv-simd" ||
    { echo "$dir: not hardened"; exit 1; }
done
echo "release builds: gcc Release and MinSizeRel, clang Release with the platform libraries of $platform_dir: no warning, hardened"
