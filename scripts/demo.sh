#!/usr/bin/env bash
# Builds the two programs it runs, starts the device simulator in a fresh folder, runs a
# short scripted session against it through nuvctl (a long message with a non-ASCII
# character to the device's own number and back, a phonebook entry, a USSD dialogue, the
# status), prints what each step did, and stops the simulator.
#
# --web: after the session the simulator keeps running, and nuv-web serves the page over
# it on http://127.0.0.1:8080/ (NUVWMS_DEMO_LISTEN=ADDR:PORT for another) with a password
# made for this run and printed once; Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
web=0
for a in "$@"; do
  case "$a" in
    --web) web=1 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown option '$a' (try --web or --help)" >&2; exit 2 ;;
  esac
done
bash scripts/install-deps.sh
# The build shows its own progress (one line per step, or one updating line on a terminal).
start=$SECONDS
echo "== configuring the build in ./build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(nuv-simd nuvctl)
[ "$web" = 1 ] && targets+=(nuv-web)
echo "== building ${targets[*]} (the first build takes a minute or two)"
cmake --build build -j "$(nproc)" --target "${targets[@]}"
echo "== built in $((SECONDS - start)) s"

root=$(mktemp -d /tmp/nuvwms-demo.XXXXXX)
simd=./build/tools/nuv-simd
ctl() { ./build/tools/nuvctl --root "$root" "$@"; }
# Prints the step and the command (arguments with blanks in quotes), then runs it.
step() {
  printf '\n== %s\n$ nuvctl' "$1"
  for a in "${@:2}"; do
    case "$a" in *" "*) printf ' "%s"' "$a" ;; *) printf ' %s' "$a" ;; esac
  done
  printf '\n'
  ctl "${@:2}"
}

echo "== starting the simulator in $root"
echo "   (its log: $root/simd.log, the library's own lines: $root/library.log)"
"$simd" --root "$root" >"$root/simd.log" 2>"$root/library.log" &
simd_pid=$!
web_pid=
stop() {
  if [ -n "$web_pid" ] && kill -0 "$web_pid" 2>/dev/null; then
    kill -TERM "$web_pid"
    wait "$web_pid" || true
  fi
  if kill -0 "$simd_pid" 2>/dev/null; then
    kill -INT "$simd_pid"
    wait "$simd_pid" || true
  fi
}
trap stop EXIT
for _ in $(seq 50); do
  grep -q "listening on" "$root/simd.log" 2>/dev/null && break
  sleep 0.1
done

own=$(ctl pbm own-number)
text="Grüße vom Simulator! This message is too long for one SMS, so the network cuts it into parts, delivers them out of order, and the library joins them again in one stored message."

step "the services" status
step "send a long message with a non-ASCII character to the own number ($own)" \
  sms send --to "$own" --text "$text"
step "wait until it comes back" sms new --wait
echo "   the simulator stored its parts in this order:"
grep -o "received from .*" "$root/simd.log" | sed 's/^/   /'
step "read it back, joined" sms read --last
joined=$(ctl --json sms read --last --keep-unread | grep '"text"' | sed 's/^ *"text": "\(.*\)",\{0,1\}$/\1/')
if [ "$joined" = "$text" ]; then echo "   -> the text came back whole"; else echo "   -> the text differs!"; exit 1; fi
step "add a phonebook entry" pbm add --name "Zoë Example" --number "+4917012345678" --email "zoe@example.org"
step "list the phonebook" pbm list
step "dial a USSD menu" ussd dial "*123#"
step "answer it: data bundles" ussd answer 2
step "answer again: buy the 1 GB bundle" ussd answer 1
step "ask for the balance" ussd dial "*100#"
step "the services again" status

if [ "$web" = 1 ]; then
  listen=${NUVWMS_DEMO_LISTEN:-127.0.0.1:8080}
  # A password for this run only: 16 letters and digits from the kernel's random source.
  password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16 || true)
  printf '%s\n' "$password" | ./build/tools/web/nuv-web --root "$root" --set-password >/dev/null 2>&1
  ./build/tools/web/nuv-web --root "$root" --listen "$listen" >"$root/web.log" 2>&1 &
  web_pid=$!
  for _ in $(seq 50); do
    grep -q "listening on" "$root/web.log" 2>/dev/null && break
    kill -0 "$web_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "listening on" "$root/web.log" 2>/dev/null; then
    echo "nuv-web did not start (is $listen taken? NUVWMS_DEMO_LISTEN=127.0.0.1:8081 picks another):" >&2
    cat "$root/web.log" >&2
    exit 1
  fi
  trap 'echo; echo "== stopping nuv-web and the simulator"; stop; trap - EXIT; exit 0' INT TERM
  echo
  echo "== the page: open http://$listen/ and log in with the password"
  echo
  echo "       $password"
  echo
  echo "   (made for this run, shown only here). The simulator and nuv-web keep running on"
  echo "   $root (logs: simd.log, web.log); another terminal can inject a message:"
  echo "   ./build/tools/nuv-simd --root $root inject sms --from +4917099999 --text 'Hi there'"
  echo "   Ctrl-C stops both."
  unset password
  wait "$web_pid" || true
  echo "nuv-web ended; its log:" >&2
  tail -n 5 "$root/web.log" >&2
  exit 1
fi

echo
echo "== stopping the simulator"
stop
tail -n 1 "$root/simd.log"
echo "== done; the device root stays in $root"
