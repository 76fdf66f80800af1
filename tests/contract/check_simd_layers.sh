#!/usr/bin/env bash
# check_simd_layers.sh SOURCE_DIR
# Fails when a room of the service program (tools/simd) includes a header of a room it
# must not see. Includes run one way:
#   plumbing/  the program's plumbing (log, scheduler, sockets, daemon, stores): nothing of
#              radios/, services/ or program/;
#   radios/    the seam (radio.h, radio_thread.h) and the networks behind it (sim/, gammu/):
#              plumbing/, the seam, and their own folder; never services/ or program/, and
#              one network never the other's;
#   services/  plumbing/, the seam (radios/radio.h, radios/radio_thread.h) and services/;
#              never a network (radios/sim/, radios/gammu/) nor program/;
#   program/   anything.
# Everywhere: the library's headers and the tools' common code (tools/common/).
set -euo pipefail
src=$1
simd=$src/tools/simd
status=0

allowed() {  # allowed ROOM FILE HEADER
  local room=$1 file=$2 header=$3
  case "$header" in
    tools/simd/*) ;;
    *) return 0 ;;  # the library, tools/common, system headers
  esac
  local h=${header#tools/simd/}
  case "$room" in
    plumbing) [[ $h == plumbing/* ]] ;;
    radios)
      [[ $h == plumbing/* || $h == radios/radio.h || $h == radios/radio_thread.h ]] && return 0
      local own; own=$(dirname "${file#"$simd"/}")
      [[ $own != radios && $(dirname "$h") == "$own" ]] ;;
    services)
      [[ $h == plumbing/* || $h == radios/radio.h || $h == radios/radio_thread.h || $h == services/* ]] ;;
    program) return 0 ;;
    *) return 1 ;;
  esac
}

for room in plumbing radios services program; do
  [ -d "$simd/$room" ] || { echo "tools/simd/$room is missing"; status=1; continue; }
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"${line#*:*:}")
    if ! allowed "$room" "$file" "$header"; then
      echo "tools/simd/$room includes $header: ${file#"$src"/}"; status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$simd/$room" || true)
done
# Every file of the program is in a room.
if loose=$(find "$simd" -maxdepth 1 -type f -name '*.[ch]*' | grep .); then
  echo "files of tools/simd outside a room:"; printf '  %s\n' "$loose"; status=1
fi
[ $status = 0 ] && echo "layers: tools/simd's rooms include one way (plumbing < radios < services < program)"
exit $status
