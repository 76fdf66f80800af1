#!/usr/bin/env bash
# check_packages.sh BUILD_DIR ARCH TRIPLET [CC]
# Checks the Debian packages that `cpack -G DEB` made in BUILD_DIR (a build configured
# with CMAKE_INSTALL_PREFIX=/usr) with dpkg-deb: each package's files, architecture and
# dependencies, Multi-Arch, the libraries' ldconfig trigger and symbols files, the
# service's maintainer scripts (run with stand-ins of the commands they call). With CC (a
# host build, made with the distribution's flags), also: lintian finds nothing (every tag
# it would say is fixed or overridden, packaging/lintian), hardening-check finds every
# program and library hardened, and dpkg unpacks them into a scratch root, where a C
# program is built and run with exactly the flags of the packaged nuvwms.pc and the
# packaged programs run.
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
packages=(libnuvwms1 libnuvwms-dev nuvwms-tools nuvwms-simd)
# nuvwms-web where nuv-web was built (libmicrohttpd found).
web=0
[ -f "$(deb nuvwms-web)" ] && web=1 && packages+=(nuvwms-web)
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
  for doc in changelog.Debian.gz changelog.gz; do has "$p" "usr/share/doc/$p/$doc"; done
  case "$p" in
    nuvwms-tools|nuvwms-simd|nuvwms-web) multiarch=foreign ;;
    *) multiarch=same ;;
  esac
  [ "$(field "$p" Multi-Arch)" = "$multiarch" ] || fail "$p: Multi-Arch is '$(field "$p" Multi-Arch)', not $multiarch"
  [ -z "$(files "$p" | grep -E '^usr/share/man/.*\.[0-9]$' || true)" ] || fail "$p: a manual page is not compressed"
  # Control files: the libraries' packages have the ldconfig trigger and a symbols file,
  # and no maintainer script; only nuvwms-simd has maintainer scripts.
  rm -rf "$work/control"
  dpkg-deb -e "$(deb "$p")" "$work/control"
  case "$p" in
    libnuvwms1|nuvwms-host-platform)
      [ "$(cat "$work/control/triggers" 2>/dev/null)" = "activate-noawait ldconfig" ] ||
        fail "$p: no ldconfig trigger"
      [ -f "$work/control/symbols" ] || fail "$p: no symbols file"
      ;;
  esac
  scripts=$(cd "$work/control" && ls postinst prerm postrm preinst 2>/dev/null | tr '\n' ' ' || true)
  want_scripts=""
  [ "$p" != nuvwms-simd ] && [ "$p" != nuvwms-web ] || want_scripts="postinst postrm prerm "
  [ "$scripts" = "$want_scripts" ] || fail "$p: maintainer scripts '$scripts', not '$want_scripts'"
done

has libnuvwms1 "$lib/libnuvwms.so.1" "$lib/libnuvwms.so.$version"
lacks libnuvwms1 '^usr/include|\.so$|pkgconfig|cmake|libnuv(socketmsg|log|ipc)|^usr/bin'
depends_on libnuvwms1 'libsqlite3-0( \(>= [0-9.]+\))?'
[ "$(field libnuvwms1 Section)" = libs ] || fail "libnuvwms1: Section is $(field libnuvwms1 Section)"
rm -rf "$work/control"
dpkg-deb -e "$(deb libnuvwms1)" "$work/control"
grep -q -x -F "libnuvwms 1 libnuvwms1 (>= $deb_version)" "$work/control/shlibs" ||
  fail "libnuvwms1: no shlibs entry for libnuvwms.so.1"
# The symbols file names exactly what the library exports, each name with its version.
dpkg-deb -x "$(deb libnuvwms1)" "$work/runtime"
exported=$(readelf --dyn-syms -W "$work/runtime/$lib/libnuvwms.so.1" |
  awk '$5 == "GLOBAL" && $7 != "UND" && NF >= 8 { n = $8; sub(/@@/, "@", n); if (n !~ /@/) n = n "@" n; print n }' | sort)
listed=$(sed -n 's/^ \([^ ]*\) .*/\1/p' "$work/control/symbols" | sort)
[ -n "$exported" ] && [ "$exported" = "$listed" ] ||
  fail "libnuvwms1: its symbols file is not the library's exports: $(diff <(echo "$listed") <(echo "$exported") | grep '^[<>]' | head -n 5 | tr '\n' ' ')"
head -n 1 "$work/control/symbols" | grep -q -x -F 'libnuvwms.so.1 libnuvwms1 #MINVER#' ||
  fail "libnuvwms1: the symbols file does not begin with libnuvwms.so.1"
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

# nuvctl alone in nuvwms-tools, so that a user of the client gets no GPL program and no
# modem stack; nuv-simd, its units, page and completion in nuvwms-simd.
has nuvwms-tools usr/bin/nuvctl usr/share/man/man1/nuvctl.1.gz usr/share/bash-completion/completions/nuvctl
lacks nuvwms-tools '^usr/include|^usr/lib|nuv-simd'
depends_on nuvwms-tools "libnuvwms1 \\(= $deb_version\\)"
depends_on nuvwms-tools 'libstdc\+\+6( \(>= [0-9.]+\))?'
field nuvwms-tools Depends | grep -q -E 'libgammu|nuvwms-simd' && fail "nuvwms-tools depends on $(field nuvwms-tools Depends)"
has nuvwms-simd usr/bin/nuv-simd usr/lib/systemd/system/nuv-simd.service usr/share/man/man8/nuv-simd.8.gz \
    usr/share/bash-completion/completions/nuv-simd
lacks nuvwms-simd '^usr/include|^usr/lib/[^s]|nuvctl'
depends_on nuvwms-simd "libnuvwms1 \\(= $deb_version\\)"
depends_on nuvwms-simd adduser
if [ $web = 1 ]; then
  # nuv-web, its page, unit, manual page and completion; HTTP through libmicrohttpd, the
  # password hash through libxcrypt, both dynamically linked.
  has nuvwms-web usr/bin/nuv-web usr/lib/systemd/system/nuv-web.service usr/share/man/man8/nuv-web.8.gz \
      usr/share/bash-completion/completions/nuv-web
  lacks nuvwms-web '^usr/include|^usr/lib/[^s]|^usr/bin/nuv(ctl|-simd)'
  depends_on nuvwms-web "libnuvwms1 \\(= $deb_version\\)"
  depends_on nuvwms-web 'libmicrohttpd[0-9]+( \(>= [0-9.~]+\))?'
  depends_on nuvwms-web 'libcrypt1( \(>= [0-9.:]+\))?'
  field nuvwms-web Depends | grep -q -E 'libgammu|libsodium' && fail "nuvwms-web depends on $(field nuvwms-web Depends)"
  dpkg-deb -x "$(deb nuvwms-web)" "$work/web"
  grep -q -x 'ConditionPathExists=/etc/nuv-web/password' "$work/web/usr/lib/systemd/system/nuv-web.service" ||
    fail "nuvwms-web: the unit starts without a password"
  grep -q 'GPL' "$work/web/usr/share/doc/nuvwms-web/copyright" && fail "nuvwms-web: the copyright file names the GPL"
fi
dpkg-deb -x "$(deb nuvwms-tools)" "$work/tools"
dpkg-deb -x "$(deb nuvwms-simd)" "$work/simd"
for b in tools/usr/bin/nuvctl simd/usr/bin/nuv-simd runtime/$lib/libnuvwms.so.1; do
  readelf -d "$work/$b" | grep -q -E 'RPATH|RUNPATH' && fail "$b carries a run path"
  readelf -S "$work/$b" | grep -q -E '\.debug_|\.comment' && fail "$b is not stripped"
done
# libgammu (GPL-2.0-or-later) is linked by nuv-simd alone, when it is built with it: then
# the tools' copyright file (Debian's machine-readable format) names that licence for
# nuv-simd, and the package depends on libgammu's. The library and nuvctl never link it.
links_gammu() { readelf -d "$1" | grep -q 'NEEDED.*\[libGammu\.so'; }
links_gammu "$work/runtime/$lib/libnuvwms.so.1" && fail "libnuvwms.so.1 links libgammu"
links_gammu "$work/tools/usr/bin/nuvctl" && fail "nuvctl links libgammu"
copyright=
paragraph() {  # paragraph 'FIELD: VALUE': the copyright file's paragraph that begins so
  awk -v want="$1" 'BEGIN { RS = ""; FS = "\n" } $1 == want { print; exit }' "$copyright"
}
for p in nuvwms-tools nuvwms-simd; do
  copyright=$work/${p#nuvwms-}/usr/share/doc/$p/copyright
  [ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$p: its copyright file is not in the machine-readable format"
  paragraph 'Files: *' | grep -q -x 'License: MIT' || fail "$p: the package is not under the MIT licence"
  paragraph 'License: MIT' | grep -q -F "$(sed -n 5p "$src/../../LICENSE")" ||
    fail "$p: the MIT licence's text is not that of LICENSE"
done
grep -q 'GPL' "$work/tools/usr/share/doc/nuvwms-tools/copyright" && fail "nuvwms-tools: the copyright file names the GPL"
if links_gammu "$work/simd/usr/bin/nuv-simd"; then
  paragraph 'Files: usr/bin/nuv-simd' | grep -q -x 'License: GPL-2.0-or-later' ||
    fail "nuvwms-simd: nuv-simd links libgammu and its copyright paragraph does not name GPL-2.0-or-later"
  [ "$(paragraph 'License: GPL-2.0-or-later' | wc -l)" -gt 3 ] ||
    fail "nuvwms-simd: no text of GPL-2.0-or-later in the copyright file"
  depends_on nuvwms-simd 'libgammu8( \(>= [0-9.]+\))?'
  has nuvwms-simd usr/lib/systemd/system/nuv-simd-modem.service
  gammu_note="; nuv-simd links libgammu: GPL-2.0-or-later named, nuvwms-tools free of it"
else
  grep -q 'GPL' "$copyright" && fail "nuvwms-simd: the copyright file names the GPL, but nuv-simd links no libgammu"
  field nuvwms-simd Depends | grep -q libgammu && fail "nuvwms-simd depends on libgammu it does not link"
  lacks nuvwms-simd 'nuv-simd-modem'
  gammu_note="; nuv-simd without libgammu"
fi

# The service's maintainer scripts, run in turn as dpkg runs them (install, remove, purge)
# with DPKG_ROOT a scratch root where systemd runs, and stand-ins of the commands they
# call that note their arguments.
rm -rf "$work/control"
dpkg-deb -e "$(deb nuvwms-simd)" "$work/control"
units=$(cd "$work/simd/usr/lib/systemd/system" && ls | tr '\n' ' ')
units=${units% }
fake=$work/fake
mkdir -p "$fake/bin" "$fake/root/run/systemd/system" "$fake/root/var/lib/nuv-simd/nuv/nuvconf"
: >"$fake/users"
stub() {  # stub COMMAND [SHELL LINE]: notes its call, then runs the line
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n%s\n' "$1" "$fake/calls" "${2:-}" >"$fake/bin/$1"
  chmod +x "$fake/bin/$1"
}
for c in deb-systemd-helper deb-systemd-invoke systemctl; do stub "$c"; done
# The user and group database: what adduser and addgroup made, until deluser and delgroup.
stub adduser "echo \"passwd \${*##* }\" >>'$fake/users'"
stub addgroup "echo \"group \${*##* }\" >>'$fake/users'"
stub deluser "sed -i '/^passwd /d' '$fake/users'"
stub delgroup "sed -i '/^group /d' '$fake/users'"
printf '#!/bin/sh\ngrep -q -x "$1 $2" "%s"\n' "$fake/users" >"$fake/bin/getent"
chmod +x "$fake/bin/getent"
script() {  # script NAME ARGS...: runs the package's maintainer script NAME
  : >"$fake/calls"
  DPKG_ROOT=$fake/root PATH=$fake/bin:/usr/bin:/bin sh -e "$work/control/$1" "${@:2}" ||
    fail "nuvwms-simd: $1 $* failed"
}
called() {  # called LINE: the script called exactly this command
  grep -q -x -F "$1" "$fake/calls" || fail "nuvwms-simd: no '$1' among the calls: $(tr '\n' ';' <"$fake/calls")"
}
words() { tr ' ' '\n' | grep -v '^$' | sort | tr '\n' ' '; }
on_units() {  # on_units COMMAND...: the script called COMMAND once on all the units
  local line
  line=$(grep -F "$* " "$fake/calls" | head -n 1 || true)
  [ "$(echo "${line#"$* "}" | words)" = "$(echo "$units" | words)" ] ||
    fail "nuvwms-simd: no '$* $units' among the calls: $(tr '\n' ';' <"$fake/calls")"
}
script postinst configure
called "addgroup --system --quiet nuvwms"
grep -q -E '^adduser --system .*--ingroup nuvwms .*nuvwms$' "$fake/calls" || fail "nuvwms-simd: postinst made no system user nuvwms"
for u in $units; do called "deb-systemd-helper update-state $u"; done
called "systemctl --system daemon-reload"
grep -q -E 'enable|start' "$fake/calls" && fail "nuvwms-simd: postinst enables or starts a unit: $(tr '\n' ';' <"$fake/calls")"
script postinst configure "$deb_version"  # an upgrade: the user stays, a running service restarts
grep -q -E '^add(user|group)' "$fake/calls" && fail "nuvwms-simd: postinst of an upgrade makes the user again"
on_units deb-systemd-invoke try-restart
script prerm remove
on_units deb-systemd-invoke stop
script postrm remove
called "systemctl --system daemon-reload"
on_units deb-systemd-helper mask
[ -d "$fake/root/var/lib/nuv-simd" ] || fail "nuvwms-simd: a remove (not a purge) removed the device root"
script postrm purge
on_units deb-systemd-helper purge
on_units deb-systemd-helper unmask
[ ! -e "$fake/root/var/lib/nuv-simd" ] || fail "nuvwms-simd: a purge left /var/lib/nuv-simd"
called "deluser --system --quiet nuvwms"
called "delgroup --system --quiet nuvwms"
[ ! -s "$fake/users" ] || fail "nuvwms-simd: a purge left the user or group: $(cat "$fake/users")"

if [ $host = 1 ]; then
  # lintian, at its most particular: nothing to say. What it would say and the project
  # keeps is overridden, one reason each (packaging/lintian/PACKAGE).
  debs=()
  for p in "${packages[@]}"; do debs+=("$(deb "$p")"); done
  lintian -EvIL +pedantic --show-overrides "${debs[@]}" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian failed"; }
  said=$(grep -E '^[EWIPX]: ' "$work/lintian.log" || true)
  [ -z "$said" ] || { echo "$said"; fail "lintian: $(echo "$said" | wc -l) tags"; }
  overridden=$(grep -c '^O: ' "$work/lintian.log" || true)
  # Hardening (dpkg-buildflags): position-independent programs, the stack protector,
  # _FORTIFY_SOURCE, relro and bindnow, in every program and library. A library whose
  # every call the compiler proved safe shows no checked function even with
  # _FORTIFY_SOURCE: the stand-ins are checked without that item.
  hard=$work/hardening
  mkdir -p "$hard"
  for p in "${packages[@]}"; do dpkg-deb -x "$(deb "$p")" "$hard"; done
  for f in "$hard"/usr/bin/* "$hard/$lib"/libnuv*.so.*.*; do
    nofortify=()
    case "$f" in */libnuvsocketmsg.*|*/libnuvipc.*|*/libnuvlog.*) nofortify=(--nofortify) ;; esac
    hardening-check --quiet --nocfprotection "${nofortify[@]}" "$f" >"$work/hardening.log" 2>&1 ||
      { cat "$work/hardening.log"; fail "${f#"$hard"/}: not hardened"; }
  done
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
  programs=(nuvctl nuv-simd)
  [ $web = 0 ] || programs+=(nuv-web)
  for b in "${programs[@]}"; do
    LD_LIBRARY_PATH=$root/$lib "$root/usr/bin/$b" --version >/dev/null || fail "the packaged $b did not run"
  done
fi
[ "$status" != 0 ] || echo "packages ($arch): ${packages[*]}: contents, dependencies, Multi-Arch, triggers, symbols and maintainer scripts right${gammu_note}${cc:+; lintian silent ($overridden overridden), hardened; unpacked by dpkg, a pkg-config consumer and the packaged programs ran}"
exit $status
