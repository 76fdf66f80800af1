#!/usr/bin/env bash
# check_packages.sh BUILD_DIR ARCH TRIPLET [CC]
# Checks the Debian packages that `cpack -G DEB` made in BUILD_DIR (a build configured
# with CMAKE_INSTALL_PREFIX=/usr) with dpkg-deb: each package's files, architecture and
# dependencies. With CC (a host build), also unpacks them with dpkg into a scratch root
# and builds and runs a C program there with exactly the flags of the packaged nuvwms.pc,
# and runs the packaged nuvctl.
set -euo pipefail
build=$1 arch=$2 triplet=$3 cc=${4:-}
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/nuvwms-packages.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb_version=$version-1
lib=usr/lib/$triplet
host=0
[ -n "$cc" ] && host=1

deb() { echo "$build/$1_${deb_version}_$arch.deb"; }
packages=(libnuvwms1 libnuvwms-dev nuvwms-tools)
[ $host = 0 ] || packages+=(nuvwms-host-platform)
for p in "${packages[@]}"; do
  [ -f "$(deb "$p")" ] || { echo "missing package $(deb "$p")"; exit 1; }
done
extra=$(cd "$build" && ls ./*.deb | sed 's|^\./||' | grep -v -x -F "$(for p in "${packages[@]}"; do basename "$(deb "$p")"; done)" || true)
[ -z "$extra" ] || fail "packages nobody asked for: $extra"

field() { dpkg-deb -f "$(deb "$1")" "$2"; }
files() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./||; s|/$||' | grep -v '^$'; }
has() {  # has PACKAGE PATH...: the package holds these files
  local p=$1 f; shift
  for f in "$@"; do files "$p" | grep -q -x -F "$f" || fail "$p: $f missing"; done
}
lacks() {  # lacks PACKAGE REGEX: no file of the package matches
  local hit
  hit=$(files "$1" | grep -E "$2" || true)
  [ -z "$hit" ] || fail "$1 holds what belongs elsewhere: $hit"
}
depends_on() {  # depends_on PACKAGE REGEX: one of its dependencies matches
  field "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -q -x -E "$2" ||
    fail "$1: no dependency matching '$2' in: $(field "$1" Depends)"
}

for p in "${packages[@]}"; do
  [ "$(field "$p" Package)" = "$p" ] || fail "$p: Package is $(field "$p" Package)"
  [ "$(field "$p" Version)" = "$deb_version" ] || fail "$p: Version is $(field "$p" Version)"
  [ "$(field "$p" Architecture)" = "$arch" ] || fail "$p: Architecture is $(field "$p" Architecture)"
  has "$p" "usr/share/doc/$p/copyright"
  [ "$p" = libnuvwms-dev ] || depends_on "$p" 'libc6( \(>= [0-9.]+\))?'
done

has libnuvwms1 "$lib/libnuvwms.so.1" "$lib/libnuvwms.so.$version"
lacks libnuvwms1 '^usr/include|\.so$|pkgconfig|cmake|libnuv(socketmsg|log|ipc)|^usr/bin'
depends_on libnuvwms1 'libsqlite3-0( \(>= [0-9.]+\))?'
[ "$(field libnuvwms1 Section)" = libs ] || fail "libnuvwms1: Section is $(field libnuvwms1 Section)"
dpkg-deb -e "$(deb libnuvwms1)" "$work/control"
grep -q -x -F "libnuvwms 1 libnuvwms1 (>= $deb_version)" "$work/control/shlibs" ||
  fail "libnuvwms1: no shlibs entry for libnuvwms.so.1"
if [ $host = 1 ]; then
  depends_on libnuvwms1 "nuvwms-host-platform \\(= $deb_version\\)"
  has nuvwms-host-platform "$lib/libnuvsocketmsg.so.1" "$lib/libnuvlog.so.1" "$lib/libnuvipc.so.1"
else
  field libnuvwms1 Depends | grep -q nuvwms-host-platform &&
    fail "libnuvwms1 of a device build depends on the host stand-ins"
fi

headers=()
for h in "$src"/../../include/*.h; do headers+=("usr/include/$(basename "$h")"); done
has libnuvwms-dev "${headers[@]}" usr/include/nuvwms_version.h "$lib/libnuvwms.so" \
    "$lib/pkgconfig/nuvwms.pc" "$lib/cmake/nuvwms/nuvwmsConfig.cmake" \
    "$lib/cmake/nuvwms/nuvwmsConfigVersion.cmake" "$lib/cmake/nuvwms/nuvwmsTargets.cmake"
lacks libnuvwms-dev '\.so\.[0-9]|^usr/bin'
depends_on libnuvwms-dev "libnuvwms1 \\(= $deb_version\\)"
depends_on libnuvwms-dev 'libsqlite3-dev'

has nuvwms-tools usr/bin/nuvctl usr/bin/nuv-simd usr/lib/systemd/system/nuv-simd.service
lacks nuvwms-tools '^usr/include|^usr/lib/[^s]'
depends_on nuvwms-tools "libnuvwms1 \\(= $deb_version\\)"
depends_on nuvwms-tools 'libstdc\+\+6( \(>= [0-9.]+\))?'
dpkg-deb -x "$(deb nuvwms-tools)" "$work/tools"
for b in nuvctl nuv-simd; do
  readelf -d "$work/tools/usr/bin/$b" | grep -q -E 'RPATH|RUNPATH' && fail "$b carries a run path"
  readelf -S "$work/tools/usr/bin/$b" | grep -q '\.debug_' && fail "$b is not stripped"
done
# libgammu (GPL-2.0-or-later) is linked by nuv-simd alone, when it is built with it: then
# the tools' copyright file (Debian's machine-readable format) names that licence for
# nuv-simd, and the package depends on libgammu's. The library and nuvctl never link it.
links_gammu() { readelf -d "$1" | grep -q 'NEEDED.*\[libGammu\.so'; }
dpkg-deb -x "$(deb libnuvwms1)" "$work/runtime"
links_gammu "$work/runtime/$lib/libnuvwms.so.1" && fail "libnuvwms.so.1 links libgammu"
links_gammu "$work/tools/usr/bin/nuvctl" && fail "nuvctl links libgammu"
copyright=$work/tools/usr/share/doc/nuvwms-tools/copyright
paragraph() {  # paragraph 'FIELD: VALUE': the copyright file's paragraph that begins so
  awk -v want="$1" 'BEGIN { RS = ""; FS = "\n" } $1 == want { print; exit }' "$copyright"
}
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "nuvwms-tools: its copyright file is not in the machine-readable format"
paragraph 'Files: *' | grep -q -x 'License: MIT' || fail "nuvwms-tools: the package is not under the MIT licence"
paragraph 'License: MIT' | grep -q -F "$(sed -n 5p "$src/../../LICENSE")" ||
  fail "nuvwms-tools: the MIT licence's text is not that of LICENSE"
if links_gammu "$work/tools/usr/bin/nuv-simd"; then
  paragraph 'Files: usr/bin/nuv-simd' | grep -q -x 'License: GPL-2.0-or-later' ||
    fail "nuvwms-tools: nuv-simd links libgammu and its copyright paragraph does not name GPL-2.0-or-later"
  [ "$(paragraph 'License: GPL-2.0-or-later' | wc -l)" -gt 3 ] ||
    fail "nuvwms-tools: no text of GPL-2.0-or-later in the copyright file"
  depends_on nuvwms-tools 'libgammu8( \(>= [0-9.]+\))?'
  gammu_note="; nuv-simd links libgammu: GPL-2.0-or-later named"
else
  grep -q 'GPL' "$copyright" && fail "nuvwms-tools: the copyright file names the GPL, but nuv-simd links no libgammu"
  field nuvwms-tools Depends | grep -q libgammu && fail "nuvwms-tools depends on libgammu it does not link"
  gammu_note="; nuv-simd without libgammu"
fi

if [ $host = 1 ] && [ "$status" = 0 ]; then
  # Unpacked by dpkg into a scratch root (maintainer scripts are not run there).
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  debs=()
  for p in "${packages[@]}"; do debs+=("$(deb "$p")"); done
  dpkg --root="$root" --log="$work/dpkg.log" --force-not-root --unpack "${debs[@]}" \
       >"$work/unpack.log" 2>&1 || { cat "$work/unpack.log"; fail "dpkg could not unpack the packages"; }
  for p in "${packages[@]}"; do
    dpkg-query --root="$root" -W -f='${Status}\n' "$p" 2>/dev/null | grep -q unpacked ||
      fail "$p is not unpacked in the scratch root"
  done
  export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig:/usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig
  flags=$(pkg-config --cflags --libs nuvwms)
  "$cc" -std=c99 -pedantic -Werror "$src/consumer/consumer.c" -o "$work/consumer" $flags
  mkdir -p "$work/device/nuv/nuvconf/sms/sms_db"
  NUVWMS_ROOT=$work/device LD_LIBRARY_PATH=$root/$lib "$work/consumer" >/dev/null 2>&1 ||
    fail "a program built with the packaged nuvwms.pc ($flags) did not run"
  LD_LIBRARY_PATH=$root/$lib "$root/usr/bin/nuvctl" --help >/dev/null ||
    fail "the packaged nuvctl did not run"
fi
[ "$status" != 0 ] || echo "packages ($arch): ${packages[*]}: contents and dependencies right${gammu_note}${cc:+; unpacked by dpkg, a pkg-config consumer and nuvctl ran}"
exit $status
