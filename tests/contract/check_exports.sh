#!/usr/bin/env bash
# check_exports.sh LIB LIST [--all]
# Fails when LIB exports a symbol that LIST does not name; with --all, also when a name
# of LIST is not exported. NM names the nm of the library's target (default: nm).
set -euo pipefail
lib=$1 list=$2 mode=${3:-}
have=$("${NM:-nm}" -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' \
       | grep -v -E '^(_init|_fini|NUVWMS_[0-9_.]+)$' | sort -u)
want=$(grep -v '^[[:space:]]*$' "$list" | sort -u)
extra=$(comm -23 <(printf '%s\n' "$have") <(printf '%s\n' "$want"))
missing=$(comm -13 <(printf '%s\n' "$have") <(printf '%s\n' "$want"))
status=0
if [ -n "$extra" ]; then
  echo "exported but not on the list:"; printf '  %s\n' $extra; status=1
fi
if [ "$mode" = "--all" ] && [ -n "$missing" ]; then
  echo "on the list but not exported:"; printf '  %s\n' $missing; status=1
fi
echo "$(printf '%s\n' "$have" | grep -c . || true) symbols exported, $(printf '%s\n' "$missing" | grep -c . || true) of the list not yet"
exit $status
