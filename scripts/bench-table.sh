#!/usr/bin/env bash
# Builds the benchmarks (the default build type, RelWithDebInfo), runs them once with
# repetitions (interleaved at random, so that load changes on the machine spread over
# both sides of a pair) and writes the performance table bench/RESULTS.md: for every
# library benchmark BM_X and its bare
# baseline BM_X_Baseline (or BM_X_Reference), the median times, their ratio, the goal,
# and the machine's noise (repetitions, coefficient of variation).
#   BENCH_REPS      repetitions (default 10)
#   BENCH_MIN_TIME  seconds per repetition (default 0.2)
#   BENCH_FILTER    regular expression of the benchmarks to run (default all)
#   BENCH_OUT       the table's file (default bench/RESULTS.md)
#   BENCH_COUNT     0 to leave out the instruction counts (default 1: counted when valgrind
#                   is installed)
# Instruction counts: every benchmark runs once more, alone, under valgrind's callgrind with
# collection off; the benchmark's Counted scope (bench/support/counted.h) switches it on
# around each measured call but the process's first, and the table gives the instructions
# of one such call (the collected total over the counted calls) and their ratio. Unlike
# the times they do not depend on the machine's load.
# The table is written above the line "<!-- notes -->" of the old file; the notes below it
# are kept as they are, among them the drain of a phone's inbox against gammu-smsd, which
# scripts/drain-bench.sh measures (whole processes, not a callgrind pair).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh python3
reps=${BENCH_REPS:-10}
min_time=${BENCH_MIN_TIME:-0.2}
filter=${BENCH_FILTER:-.}
out=${BENCH_OUT:-bench/RESULTS.md}
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVWMS_BUILD_TESTS=OFF \
  -DNUVWMS_BUILD_TOOLS=OFF -DNUVWMS_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target nuvwms_bench
json=$build/bench-results.json
echo "== running the benchmarks: $reps repetitions of ${min_time}s each"
"$build/bench/nuvwms_bench" --benchmark_repetitions="$reps" --benchmark_min_time="$min_time" \
  --benchmark_filter="$filter" --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$json" --benchmark_out_format=json 2>/dev/null | grep -E '_median|_cv' || true
counts=$build/bench-counts.txt
: >"$counts"
if [ "${BENCH_COUNT:-1}" != 0 ] && command -v valgrind >/dev/null; then
  echo "== counting instructions under callgrind"
  mkdir -p "$build/callgrind"
  python3 -c 'import json,sys; [print(n) for n in sorted({b["run_name"] for b in json.load(open(sys.argv[1]))["benchmarks"]})]' \
    "$json" >"$build/callgrind/names.txt"
  count_one() {
    local name=$1 build=$2 file
    file=$build/callgrind/$(printf '%s' "$name" | tr -c 'A-Za-z0-9_' '_')
    # The exact name as a regular expression: its '/' parts are plain characters.
    # A benchmark whose first pass alone outlasts the minimum time runs no counted pass:
    # it runs again with a longer one.
    local passes= t
    for t in 0.2 3; do
      passes=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$file.out" \
        "$build/bench/nuvwms_bench" --benchmark_filter="^${name}\$" --benchmark_min_time=$t \
        2>/dev/null | sed -n 's/^nuvbench-counted-passes: //p')
      [ "${passes:-0}" -gt 0 ] && break
    done
    local ir
    ir=$(sed -n 's/^summary: \([0-9]*\).*/\1/p' "$file.out")
    [ -z "$ir" ] && ir=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$file.out")
    echo "$name ${ir:-0} ${passes:-0}"
  }
  export -f count_one
  xargs -P "$(nproc)" -I{} bash -c 'count_one "$1" "$2"' _ {} "$build" \
    <"$build/callgrind/names.txt" >"$counts"
fi
python3 - "$json" "$out" "$reps" "$min_time" "$counts" <<'PY'
import json, sys, re, datetime

src, out, reps, min_time, counts_file = sys.argv[1:6]
data = json.load(open(src))
# Instructions of one counted call per benchmark.
counts = {}
for line in open(counts_file):
    name, ir, passes = line.split()
    if int(passes) > 0 and int(ir) > 0:
        counts[name] = int(ir) / int(passes)
ctx = data.get("context", {})

# The goals the benchmarks were given: the library's time over its baseline's.
GOALS = [
    ("BM_SetParamInteger", 1.10), ("BM_GetParamInteger", 1.10), ("BM_PollSendState", 1.10),
    ("BM_UTF8ToUCS2", 1.00), ("BM_UCS2ToUTF8", 1.00), ("BM_SendSms", 1.10),
    ("BM_StoreFivePartMessage", 1.10), ("BM_GetAllMsgForVorn", 1.10),
    ("BM_WriteSmsData", 1.10), ("BM_WappushHandoff", 1.25),
]
# The goals of the instruction counts: every pair at most 1.03, the WAP push hand-off
# 1.10, the conversions 1.00 (the Vorn view, 1000 rows, is the readers' cost per row).
IR_GOALS = [("BM_UTF8ToUCS2", 1.00), ("BM_UCS2ToUTF8", 1.00), ("BM_WappushHandoff", 1.10)]
IR_GOAL_DEFAULT = 1.03
SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}

runs = {}
for b in data["benchmarks"]:
    if b.get("run_type") != "aggregate":
        continue
    name = b["run_name"]
    agg = b["aggregate_name"]
    unit = SCALE[b.get("time_unit", "ns")]
    r = runs.setdefault(name, {})
    if agg in ("median", "mean", "stddev"):
        r[agg] = b["real_time"] * unit  # microseconds
    elif agg == "cv":
        r["cv"] = b["real_time"]  # a fraction
    r["reps"] = b.get("repetitions", reps)

def split(name):
    head, sep, tail = name.partition("/")
    return head, sep + tail

def baseline_of(name):
    head, tail = split(name)
    for suffix in ("_Baseline", "_Reference"):
        if head.endswith(suffix):
            return None
    for suffix in ("_Baseline", "_Reference"):
        cand = head + suffix + tail
        if cand in runs:
            return cand
    return None

def goal_of(name):
    head, _ = split(name)
    for prefix, g in GOALS:
        if head == prefix:
            return g
    return None

def fmt_us(v):
    if v >= 1000:
        return "%.2f ms" % (v / 1000)
    if v >= 1:
        return "%.1f µs" % v
    return "%.0f ns" % (v * 1000)

def fmt_ir(v):
    return "{:,}".format(int(round(v)))

def cv_of(r):
    if "cv" in r:
        return r["cv"]
    if r.get("mean"):
        return r.get("stddev", 0) / r["mean"]
    return 0.0

rows, over = [], []
for name in sorted(runs):
    base = baseline_of(name)
    if base is None:
        continue
    lib, ref = runs[name], runs[base]
    ratio = lib["median"] / ref["median"] if ref["median"] else float("nan")
    goal = goal_of(name)
    status = [] if goal is None or ratio <= goal else ["time above goal"]
    ir_cells = "— | — | — | —"
    if name in counts and base in counts:
        ir_ratio = counts[name] / counts[base]
        ir_goal = dict(IR_GOALS).get(split(name)[0], IR_GOAL_DEFAULT)
        ir_cells = "%s | %s | **%.3f** | ≤ %.2f" % (
            fmt_ir(counts[name]), fmt_ir(counts[base]), ir_ratio, ir_goal)
        if ir_ratio > ir_goal:
            status.append("instructions above goal")
    if status:
        over.append(name)
    rows.append("| `%s` | %s | %s | **%.2f** | %s | %s | %d | %.1f%% | %.1f%% | %s |" % (
        name, fmt_us(lib["median"]), fmt_us(ref["median"]), ratio,
        "≤ %.2f" % goal if goal is not None else "—", ir_cells, int(lib["reps"]),
        100 * cv_of(lib), 100 * cv_of(ref), ", ".join(status) if status else "ok"))

lines = [
    "# Performance table",
    "",
    "Each library benchmark against its bare baseline (the same SQLite statements, socket",
    "send or conversion loop with no library in between), from one run of `nuvwms_bench`",
    "(RelWithDebInfo, the default build) made by `scripts/bench-table.sh`, its",
    "repetitions interleaved at random. Times are medians of the repetitions, in",
    "wall-clock time; the ratio is library / baseline, lower is better. The noise columns",
    "give the coefficient of variation (standard deviation over mean) of each side's",
    "repetitions: a ratio closer to its goal than the noise is not a difference.",
    "The instruction columns count one call (the library's, the baseline's) under",
    "callgrind, the library and SQLite included, and their ratio: they do not move with",
    "the machine's load; a call bound by `fsync(2)` or file opens spends its time outside",
    "them.",
    "",
    "Run: %s, %s repetitions of %s s each; host %s, %s CPUs at %s MHz, load average %s." % (
        ctx.get("date", datetime.datetime.now().isoformat()), reps, min_time,
        ctx.get("host_name", "?"), ctx.get("num_cpus", "?"), ctx.get("mhz_per_cpu", "?"),
        ", ".join("%.2f" % x for x in ctx.get("load_avg", [])) or "?"),
    "",
    "| Benchmark | Library (median) | Baseline (median) | Ratio | Goal | Library instructions | Baseline instructions | Instruction ratio | Instruction goal | Repetitions | Library cv | Baseline cv | |",
    "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|",
] + rows + [""]
if over:
    lines += ["Above goal: " + ", ".join("`%s`" % n for n in over) + ". See the notes below.", ""]
notes_marker = "<!-- notes -->"
try:
    old = open(out).read()
    notes = old[old.index(notes_marker):] if notes_marker in old else notes_marker + "\n"
except FileNotFoundError:
    notes = notes_marker + "\n"
open(out, "w").write("\n".join(lines) + "\n" + notes)
print("\n".join(rows))
print("written:", out)
PY
