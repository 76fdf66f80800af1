#!/usr/bin/env bash
# check_layers.sh SOURCE_DIR
# Fails when a layer includes a header of a layer above it: base/ includes nothing of the
# project, and the platform stand-ins (platform/) include only their own headers and
# base/, nothing of the library (common/, db/, sms/, pbm/, ussd/, include/).
set -euo pipefail
src=$1
status=0
# Quoted includes of base/: none.
if bad=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/base"); then
  echo "base/ includes a header of the project:"; printf '  %s\n' "$bad"; status=1
fi
# Quoted includes of platform/: its own headers (platform/include) and base/ only.
own=$(cd "$src/platform/include" && ls)
while IFS= read -r line; do
  header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"${line#*:*:}")
  case "$header" in
    base/*) continue ;;
  esac
  grep -qxF "$header" <<<"$own" && continue
  echo "platform/ includes $header: ${line%%:*}"; status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/platform" || true)
[ $status = 0 ] && echo "layers: base/ and platform/ include nothing of the library"
exit $status
