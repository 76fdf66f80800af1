#!/usr/bin/env bash
# check_unit.sh UNIT NUV_SIMD [NUVCTL]
# A systemd unit of nuv-simd (nuv-simd.service, or nuv-simd-modem.service): its keys (a
# dedicated user, no capability, the serial ports for the modem and no device otherwise);
# `systemd-analyze verify` (where installed) finds nothing to say about it and `systemd-
# analyze security` rates it SAFE; and, for nuv-simd.service, its ExecStart command, run as
# systemd runs it (with the state folder in a scratch folder), serves until SIGTERM and
# then ends with status 0 within the unit's stop time-out, its sockets gone, having sent
# the library's own lines to standard error (the journal) and into no file. Run as root
# with NUVCTL, it runs as a user of its own with the unit's UMask and state folder mode,
# and NUVCTL as a member of its group may use it, as another user may not.
set -euo pipefail
unit=$1 simd=$2 nuvctl=${3:-}
name=$(basename "$unit")
work=$(mktemp -d /tmp/nuvwms-unit.XXXXXX)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
status=0
fail() { echo "$unit: $*"; status=1; }

key() { sed -n "s/^$1=//p" "$unit"; }
want() {  # want KEY VALUE: the unit sets KEY to exactly VALUE (each of its lines)
  local got
  got=$(key "$1" | tr '\n' '|')
  [ "$got" = "$2|" ] || fail "$1 is '${got%|}', not '$2'"
}
want StateDirectory nuv-simd
want StateDirectoryMode 0750
want Restart on-failure
want KillSignal SIGTERM
want WantedBy multi-user.target
want User nuvwms
want Group nuvwms
want UMask 0007
want CapabilityBoundingSet ""
want NoNewPrivileges yes
want ProtectSystem strict
want RestrictAddressFamilies AF_UNIX
key Documentation | grep -q 'man:nuv-simd(8)' || fail "no Documentation=man:nuv-simd(8)"
case "$name" in
  nuv-simd-modem.service)
    want Conflicts nuv-simd.service
    want SupplementaryGroups dialout
    want DevicePolicy closed
    [ "$(key DeviceAllow | sort | tr '\n' ' ')" = "char-ttyACM rw char-ttyS rw char-ttyUSB rw " ] ||
      fail "DeviceAllow is not the serial ports: $(key DeviceAllow | tr '\n' ' ')"
    [ -z "$(key PrivateDevices)" ] || fail "PrivateDevices hides the modem's serial port"
    args_want="--root /var/lib/nuv-simd --gammurc /etc/gammurc --library-log stderr"
    ;;
  *)
    want Conflicts nuv-simd-modem.service
    want PrivateDevices yes
    args_want="--root /var/lib/nuv-simd --library-log stderr"
    ;;
esac
exec_start=$(key ExecStart)
read -r -a command <<<"$exec_start"
case "${command[0]}" in
  /*/nuv-simd) ;;
  *) fail "ExecStart does not start nuv-simd by an absolute path: $exec_start" ;;
esac
[ "${command[*]:1}" = "$args_want" ] || fail "ExecStart's arguments are not '$args_want': $exec_start"
stop_timeout=$(key TimeoutStopSec)

# The same unit with the program of this build.
sed "s|^ExecStart=[^ ]*|ExecStart=$simd|" "$unit" >"$work/$name"
if command -v systemd-analyze >/dev/null; then
  said=$(systemd-analyze verify --man=no "$work/$name" 2>&1 | grep -F "$name" || true)
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
  # The exposure rating, offline (no running systemd needed): 0 to 10, SAFE below 2.
  rating=$(cd "$work" && systemd-analyze security --offline=yes --no-pager "$name" 2>/dev/null |
           sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) \([A-Z]*\).*$/\1 \2/p')
  if [ -n "$rating" ]; then
    [ "${rating#* }" = SAFE ] || fail "systemd-analyze security rates it $rating, not SAFE"
  else
    echo "systemd-analyze security --offline gave no rating here: the exposure is not checked"
  fi
else
  echo "systemd-analyze not installed: the unit's keys are checked, not verified"
fi
if [ "$name" = nuv-simd-modem.service ]; then  # needs a modem: not run here
  [ "$status" != 0 ] || echo "$name: keys and verify right; rated ${rating:-unrated}"
  exit $status
fi

# ExecStart as systemd runs it, the state folder moved into the scratch folder. As root
# (with setpriv), also as systemd runs it: as a user and group of its own (scratch ids
# standing in for nuvwms) with the unit's UMask, in a state folder of the unit's mode
# owned by them; then a member of the group may use the device and another user may not.
root=$work/var/lib/nuv-simd
mkdir -p "$root"
args=("${command[@]:1}")
args=("${args[@]//\/var\/lib\/nuv-simd/$root}")
as_user=0
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && [ -n "$nuvctl" ]; then
  as_user=1
  svc=3900001 member=3900002 stranger=3900003
  chmod 0755 "$work" "$work/var" "$work/var/lib"
  chown "$svc:$svc" "$root"
  chmod "$(key StateDirectoryMode)" "$root"
  setpriv --reuid=$svc --regid=$svc --clear-groups \
    sh -c 'umask "$1"; shift; exec "$@"' sh "$(key UMask)" "$simd" "${args[@]}" >"$work/out" 2>"$work/err" &
else
  "$simd" "${args[@]}" >"$work/out" 2>"$work/err" &
fi
pid=$!
socket=$root/media/nuv/nuv_socket/nuv_wms_sms
for _ in $(seq 300); do  # at most 30 s for a loaded machine
  grep -q 'wms: ready' "$work/out" && [ -S "$socket" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'wms: ready' "$work/out" && [ -S "$socket" ] ||
  fail "ExecStart: the simulator did not come up in the state folder"
users_note=""
if [ $as_user = 1 ] && [ "$status" = 0 ]; then
  client() {  # client UID GROUPS ARGS...: nuvctl as that user
    local uid=$1 groups=$2; shift 2
    setpriv --reuid="$uid" --regid="$uid" --groups="$groups" "$nuvctl" --root "$root" "$@"
  }
  client $member $svc status >"$work/member.out" 2>&1 ||
    fail "a member of the service's group cannot use the device: $(tail -n 2 "$work/member.out")"
  client $member $svc sms send --to +15550100 --text "from a member" >"$work/member.out" 2>&1 ||
    fail "a member of the service's group cannot send: $(tail -n 2 "$work/member.out")"
  client $stranger $stranger status >"$work/stranger.out" 2>&1 &&
    fail "a user outside the service's group reaches the device"
  users_note="; as its own user, a member of its group uses it, another user cannot"
fi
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
# The library's lines went to standard error, as the unit's comment says, and into no file.
grep -q '^I:' "$work/err" || fail "no library line on standard error (--library-log stderr)"
logs=$(find "$root" -name '*.log' -type f)
[ -z "$logs" ] || fail "log files were written: $logs"
[ "$status" != 0 ] || echo "$name: keys, verify, rated ${rating:-unrated}; a clean stop by SIGTERM; library lines on standard error$users_note"
exit $status
