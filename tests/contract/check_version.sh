#!/usr/bin/env bash
# check_version.sh LIB INCLUDE_DIR PROJECT_VERSION CC READELF
# The version macros of nuvwms_version.h, as the C compiler sees them, match the
# project's version, the library's SONAME (libnuvwms.so.MAJOR) and its file name
# (libnuvwms.so.MAJOR.MINOR.PATCH).
set -euo pipefail
lib=$1 include=$2 version=$3 cc=$4 readelf=$5
macros=$(printf '#include <nuvwms_version.h>\n' | "$cc" -std=c99 -E -dM -I"$include" -)
macro() { printf '%s\n' "$macros" | sed -n "s/^#define $1 //p"; }
major=$(macro NUVWMS_VERSION_MAJOR) minor=$(macro NUVWMS_VERSION_MINOR)
patch=$(macro NUVWMS_VERSION_PATCH) string=$(macro NUVWMS_VERSION_STRING)
number=$(printf '#include <nuvwms_version.h>\nNUVWMS_VERSION_NUMBER\n' \
         | "$cc" -std=c99 -E -P -I"$include" - | tr -d ' \n')
soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
real=$(basename "$(readlink -f "$lib")")
status=0
check() {  # check WHAT GOT WANT
  if [ "$2" != "$3" ]; then echo "$1: $2, expected $3"; status=1; fi
}
check "NUVWMS_VERSION_STRING" "$string" "\"$version\""
check "MAJOR.MINOR.PATCH" "$major.$minor.$patch" "$version"
check "NUVWMS_VERSION_NUMBER" "$(( number ))" "$(( (major << 16) | (minor << 8) | patch ))"
check "SONAME" "$soname" "libnuvwms.so.$major"
check "library file" "$real" "libnuvwms.so.$major.$minor.$patch"
[ "$status" != 0 ] || echo "version $version: header, SONAME $soname and $real agree"
exit $status
