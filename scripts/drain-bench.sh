#!/usr/bin/env bash
# Times the drain of a phone's inbox: N received messages on gammu's dummy phone, stored
# and then deleted from the phone, by nuv-simd (--gammurc) and by the peer, gammu-smsd
# with its SQLite backend, each on an identical copy of the same inbox, several rounds of
# each interleaved. Prints each round, the medians and the ratio nuv-simd / gammu-smsd
# for every N.
#   DRAIN_N        the inbox sizes (default "300 1000")
#   DRAIN_ROUNDS   rounds of each program per size (default 5)
#   DRAIN_LIMIT_S  longest wait for one drain before it counts as hung (default 120)
#   DRAIN_BUILD    build folder holding tools/nuv-simd (default build; configured and
#                  built as RelWithDebInfo when it has no nuv-simd)
#   DRAIN_WORK     scratch folder (default a fresh one under /tmp, removed at the end
#                  unless a run failed)
#   DRAIN_STRACE   1: also one strace -c -f run of nuv-simd per size, its system calls
#                  per message
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh gammu gammu-smsd libdbd-sqlite3 sqlite3 python3
[ "${DRAIN_STRACE:-0}" = 1 ] && bash scripts/install-deps.sh strace
build=${DRAIN_BUILD:-build}
if [ ! -x "$build/tools/nuv-simd" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 6 --target nuv-simd
fi
simd=$(realpath "$build/tools/nuv-simd")
if ! "$simd" --help | grep -q -- --gammurc; then
  echo "drain-bench: $simd was built without libgammu (no --gammurc)" >&2
  exit 1
fi
schema=""
for f in /usr/share/doc/gammu-smsd/examples/sqlite.sql /usr/share/doc/gammu-smsd/examples/sqlite.sql.gz; do
  [ -e "$f" ] && schema=$f && break
done
if [ -z "$schema" ]; then
  echo "drain-bench: gammu-smsd's SQLite schema (examples/sqlite.sql) is not installed" >&2
  exit 1
fi
exec python3 - "$simd" "$schema" <<'PY'
import gzip, os, shutil, signal, sqlite3, statistics, subprocess, sys, tempfile, time

simd, schema = sys.argv[1:3]
sizes = [int(n) for n in os.environ.get("DRAIN_N", "300 1000").split()]
rounds = int(os.environ.get("DRAIN_ROUNDS", "5"))
limit = float(os.environ.get("DRAIN_LIMIT_S", "120"))
strace = os.environ.get("DRAIN_STRACE", "0") == "1"
own_work = "DRAIN_WORK" not in os.environ
work = os.environ.get("DRAIN_WORK") or tempfile.mkdtemp(prefix="drain-bench.")
os.makedirs(work, exist_ok=True)
children = []

def fail(msg):
    global own_work
    print("drain-bench: " + msg, file=sys.stderr)
    print("drain-bench: the scratch folder %s is kept" % work, file=sys.stderr)
    own_work = False
    cleanup()
    sys.exit(1)

def descendants(pid):
    out = []
    try:
        kids = open("/proc/%d/task/%d/children" % (pid, pid)).read().split()
    except OSError:
        return out
    for k in kids:
        out.append(int(k))
        out.extend(descendants(int(k)))
    return out

# Ends a started program: SIGTERM to the program (under strace, to the traced program,
# so that strace writes its counts as it exits), then to every process it started; what
# is still there after 10 s is killed.
def stop(p):
    if p.poll() is not None:
        return
    inner = descendants(p.pid) if p.args[0] == "strace" else []
    for pid in inner or [p.pid]:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        for pid in [p.pid] + descendants(p.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        p.wait()

def cleanup():
    for p in children:
        stop(p)
    if own_work:
        shutil.rmtree(work, ignore_errors=True)

def rc_text(folder, section=""):
    return "[gammu]\nmodel = dummy\nconnection = none\ndevice = %s\n%s" % (folder, section)

# One received message in the dummy phone's file format: what `gammu savesms` stores,
# turned into a delivered message (tests/e2e/gammu_phone.cpp does the same per message).
def template():
    staging = os.path.join(work, "staging")
    os.makedirs(staging, exist_ok=True)
    rc = os.path.join(work, "staging.rc")
    open(rc, "w").write(rc_text(staging))
    r = subprocess.run(["gammu", "-c", rc, "savesms", "TEXT", "-folder", "1", "-unread",
                        "-sender", "+4917012345", "-textutf8", "drain message 000000"],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=30)
    if r.returncode != 0:
        fail("gammu savesms failed: " + r.stdout + r.stderr)
    body = open(os.path.join(staging, "sms", "1", "1")).read()
    if "PDU = Submit\n" not in body:
        fail("unexpected savesms file:\n" + body)
    return body.replace("PDU = Submit\n", "PDU = Deliver\n")

def ucs2_hex(text):
    return "".join("%04X" % ord(c) for c in text)

# An inbox of n messages, each with its own text, in folder `dest` (the phone's folder).
def make_inbox(body, n, dest):
    inbox = os.path.join(dest, "sms", "1")
    os.makedirs(inbox)
    old_text = "drain message 000000"
    for i in range(1, n + 1):
        text = "drain message %06d" % i
        b = body.replace("; " + old_text, "; " + text).replace(ucs2_hex(old_text), ucs2_hex(text))
        open(os.path.join(inbox, str(i)), "w").write(b)

def inbox_left(phone):
    inbox = os.path.join(phone, "sms", "1")
    return sum(1 for f in os.listdir(inbox) if f.isdigit())

def rows(db, sql):
    if not os.path.exists(db):
        return 0
    try:
        c = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=0.05)
        try:
            return c.execute(sql).fetchone()[0]
        finally:
            c.close()
    except sqlite3.Error:
        return -1  # locked or not created yet: not done

# Starts `cmd`, waits until `done()` holds (polled every 10 ms) and answers the seconds
# from the start; the process is stopped afterwards.
def timed(cmd, done, log, env=None, what=""):
    with open(log, "w") as out:
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                             env=env, start_new_session=True)
        children.append(p)
        try:
            while not done():
                if p.poll() is not None:
                    fail("%s exited early (status %s); its log %s:\n%s" % (
                        what, p.returncode, log, open(log).read()[-3000:]))
                if time.monotonic() - t0 > limit:
                    fail("%s did not drain within %g s; its log %s:\n%s" % (
                        what, limit, log, open(log).read()[-3000:]))
                time.sleep(0.01)
            return time.monotonic() - t0
        finally:
            stop(p)
            children.remove(p)

def fresh_phone(src, name):
    dest = os.path.join(work, name)
    shutil.rmtree(dest, ignore_errors=True)
    shutil.copytree(src, dest)
    return dest

def run_simd(inbox, n, k, prefix=()):
    phone = fresh_phone(inbox, "phone-simd")
    root = os.path.join(work, "root-simd")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    rc = os.path.join(work, "simd.rc")
    open(rc, "w").write(rc_text(phone))
    db = os.path.join(root, "nuv", "nuvconf", "sms", "sms_db", "sms.db")
    done = lambda: inbox_left(phone) == 0 and rows(db, "SELECT COUNT(*) FROM sms") == n
    # As it runs by default: its lines to standard output (a file here), the library's
    # to ROOT/var/log/nuv/library.log. gammu-smsd writes its log file too.
    t = timed(list(prefix) + [simd, "--root", root, "--gammurc", rc],
              done, os.path.join(work, "simd-%d-%d.log" % (n, k)), what="nuv-simd")
    got = rows(db, "SELECT COUNT(DISTINCT Content) FROM sms")
    if got != n:
        fail("nuv-simd stored %d distinct messages of %d" % (got, n))
    return t

def run_smsd(inbox, n, k):
    phone = fresh_phone(inbox, "phone-smsd")
    dbdir = os.path.join(work, "smsd-db")
    shutil.rmtree(dbdir, ignore_errors=True)
    os.makedirs(dbdir)
    db = os.path.join(dbdir, "smsd.db")
    sql = (gzip.open(schema, "rt") if schema.endswith(".gz") else open(schema)).read()
    c = sqlite3.connect(db)
    c.executescript(sql)
    c.close()
    rc = os.path.join(work, "smsd.rc")
    # Reading at once and then every second; no status, battery or signal polls.
    open(rc, "w").write(rc_text(phone, (
        "\n[smsd]\nservice = sql\ndriver = sqlite3\nsql = sqlite\ndatabase = smsd.db\n"
        "dbdir = %s\nlogfile = %s\ndebuglevel = 0\nCommTimeout = 1\nReceiveFrequency = 1\n"
        "StatusFrequency = 0\nCheckSecurity = 0\nCheckBattery = 0\nCheckSignal = 0\n"
        "HardResetFrequency = 0\nResetFrequency = 0\nPhoneID = bench\n") % (
            dbdir, os.path.join(work, "smsd-%d-%d.log" % (n, k)))))
    done = lambda: inbox_left(phone) == 0 and rows(db, "SELECT COUNT(*) FROM inbox") == n
    t = timed(["gammu-smsd", "-c", rc], done, os.path.join(work, "smsd-out-%d-%d.log" % (n, k)),
              what="gammu-smsd")
    got = rows(db, "SELECT COUNT(DISTINCT TextDecoded) FROM inbox")
    if got != n:
        fail("gammu-smsd stored %d distinct messages of %d" % (got, n))
    return t

def strace_simd(inbox, n):
    out = os.path.join(work, "strace-%d.txt" % n)
    run_simd(inbox, n, 0, prefix=("strace", "-f", "-c", "-o", out))
    counts = {}
    for line in open(out):
        f = line.split()
        if len(f) in (5, 6) and f[0][0].isdigit():
            counts[f[-1]] = (int(f[3]), int(f[4]) if len(f) == 6 else 0)
    print("strace -c -f of nuv-simd, N=%d, the whole run (start included): system calls per "
          "message, all and failed (the dummy phone's driver looks for each message by "
          "opening its numbered files in turn: the failed openat)" % n)
    for name in ("fdatasync", "fsync", "openat", "close", "pread64", "pwrite64", "read",
                 "write", "fcntl", "lseek", "newfstatat", "statx", "unlink", "rename",
                 "getdents64", "futex"):
        if name in counts:
            calls, errors = counts[name]
            print("  %-11s %9.2f  failed %9.2f" % (name, calls / n, errors / n))

try:
    body = template()
    results = []
    for n in sizes:
        inbox = os.path.join(work, "inbox-%d" % n)
        make_inbox(body, n, inbox)
        simd_t, smsd_t = [], []
        for k in range(rounds):
            # Interleaved, the order alternating between rounds.
            pair = [("nuv-simd", run_simd, simd_t), ("gammu-smsd", run_smsd, smsd_t)]
            if k % 2:
                pair.reverse()
            for name, fn, acc in pair:
                t = fn(inbox, n, k)
                acc.append(t)
                print("N=%-5d round %d  %-10s %6.3f s" % (n, k + 1, name, t), flush=True)
        ms, mp = statistics.median(simd_t), statistics.median(smsd_t)
        results.append((n, ms, min(simd_t), max(simd_t), mp, min(smsd_t), max(smsd_t)))
        if strace:
            strace_simd(inbox, n)
    print()
    print("| N | nuv-simd (median, min to max) | gammu-smsd (median, min to max) | ratio |")
    print("|---:|---:|---:|---:|")
    for n, ms, a, b, mp, c, d in results:
        print("| %d | %.3f s (%.3f to %.3f) | %.3f s (%.3f to %.3f) | **%.2f** |" % (
            n, ms, a, b, mp, c, d, ms / mp))
    print("rounds: %d each, interleaved; load average %s" % (
        rounds, " ".join("%.2f" % x for x in os.getloadavg())))
except KeyboardInterrupt:
    print("drain-bench: interrupted", file=sys.stderr)
    sys.exit(130)
finally:
    cleanup()
PY
