#!/usr/bin/env bash
# check_unit.sh UNIT NUV_SIMD
# The simulator's systemd unit: its keys; `systemd-analyze verify` (where installed) finds
# nothing to say about it; and its ExecStart command, run as systemd runs it (with the
# state folder in a scratch folder), serves until SIGTERM and then ends with status 0
# within the unit's stop time-out, its sockets gone.
set -euo pipefail
unit=$1 simd=$2
work=$(mktemp -d /tmp/nuvwms-unit.XXXXXX)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
status=0
fail() { echo "$unit: $*"; status=1; }

key() { sed -n "s/^$1=//p" "$unit"; }
[ "$(key StateDirectory)" = nuv-simd ] || fail "StateDirectory is not nuv-simd"
[ "$(key Restart)" = on-failure ] || fail "Restart is not on-failure"
[ "$(key KillSignal)" = SIGTERM ] || fail "KillSignal is not SIGTERM"
[ "$(key WantedBy)" = multi-user.target ] || fail "not wanted by multi-user.target"
exec_start=$(key ExecStart)
read -r -a command <<<"$exec_start"
case "${command[0]}" in
  /*/nuv-simd) ;;
  *) fail "ExecStart does not start nuv-simd by an absolute path: $exec_start" ;;
esac
[ "${command[*]:1}" = "--root /var/lib/nuv-simd" ] ||
  fail "ExecStart does not give the state folder as the root: $exec_start"
stop_timeout=$(key TimeoutStopSec)

# The same unit with the program of this build.
sed "s|^ExecStart=[^ ]*|ExecStart=$simd|" "$unit" >"$work/nuv-simd.service"
if command -v systemd-analyze >/dev/null; then
  said=$(systemd-analyze verify --man=no "$work/nuv-simd.service" 2>&1 | grep -F nuv-simd || true)
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
else
  echo "systemd-analyze not installed: the unit's keys are checked, not verified"
fi

# ExecStart as systemd runs it, the state folder moved into the scratch folder.
root=$work/var/lib/nuv-simd
mkdir -p "$root"
args=("${command[@]:1}")
args=("${args[@]//\/var\/lib\/nuv-simd/$root}")
"$simd" "${args[@]}" >"$work/out" 2>/dev/null &
pid=$!
socket=$root/media/nuv/nuv_socket/nuv_wms_sms
for _ in $(seq 300); do  # at most 30 s for a loaded machine
  grep -q 'wms: ready' "$work/out" && [ -S "$socket" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'wms: ready' "$work/out" && [ -S "$socket" ] ||
  fail "ExecStart: the simulator did not come up in the state folder"
kill -TERM "$pid"
rc=0
for _ in $(seq $(( ${stop_timeout:-90} * 10 ))); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  fail "SIGTERM did not stop the simulator within TimeoutStopSec=${stop_timeout:-90}"
else
  wait "$pid" || rc=$?
  pid=
  [ "$rc" = 0 ] || fail "after SIGTERM the simulator ended with status $rc"
  [ -z "$(find "$root/media" -type s)" ] || fail "the sockets are left after SIGTERM"
fi
[ "$status" != 0 ] || echo "nuv-simd.service: keys, verify and a clean stop by SIGTERM are right"
exit $status
