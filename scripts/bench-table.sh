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
python3 - "$json" "$out" "$reps" "$min_time" <<'PY'
import json, sys, re, datetime

src, out, reps, min_time = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
data = json.load(open(src))
ctx = data.get("context", {})

# The goals the benchmarks were given: the library's time over its baseline's.
GOALS = [
    ("BM_SetParamInteger", 1.10), ("BM_GetParamInteger", 1.10), ("BM_PollSendState", 1.10),
    ("BM_UTF8ToUCS2", 1.00), ("BM_UCS2ToUTF8", 1.00), ("BM_SendSms", 1.10),
    ("BM_StoreFivePartMessage", 1.10), ("BM_GetAllMsgForVorn", 1.10),
    ("BM_WriteSmsData", 1.10), ("BM_WappushHandoff", 1.25),
]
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
    status = "" if goal is None else ("ok" if ratio <= goal else "above goal")
    if status == "above goal":
        over.append(name)
    rows.append("| `%s` | %s | %s | **%.2f** | %s | %d | %.1f%% | %.1f%% | %s |" % (
        name, fmt_us(lib["median"]), fmt_us(ref["median"]), ratio,
        "≤ %.2f" % goal if goal is not None else "—", int(lib["reps"]),
        100 * cv_of(lib), 100 * cv_of(ref), status))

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
    "",
    "Run: %s, %s repetitions of %s s each; host %s, %s CPUs at %s MHz, load average %s." % (
        ctx.get("date", datetime.datetime.now().isoformat()), reps, min_time,
        ctx.get("host_name", "?"), ctx.get("num_cpus", "?"), ctx.get("mhz_per_cpu", "?"),
        ", ".join("%.2f" % x for x in ctx.get("load_avg", [])) or "?"),
    "",
    "| Benchmark | Library (median) | Baseline (median) | Ratio | Goal | Repetitions | Library cv | Baseline cv | |",
    "|---|---:|---:|---:|---:|---:|---:|---:|---|",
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
