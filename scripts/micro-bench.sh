#!/usr/bin/env bash
# Builds the micro-benchmarks optimised and writes their medians to a Markdown table.
#   bash scripts/micro-bench.sh [OUTPUT]        (default: docs/performance/micro.md)
# Environment: BUILD_DIR (default build/bench-release), REPETITIONS (default 3),
# HALVORN_JOBS (build jobs). Needs Google Benchmark (libbenchmark-dev) and python3.
# The machine is shared: compare figures of one run with each other, not across runs.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${1:-docs/performance/micro.md}"
BUILD_DIR="${BUILD_DIR:-build/bench-release}"
REPETITIONS="${REPETITIONS:-3}"
command -v python3 >/dev/null || { echo "micro-bench: needs python3" >&2; exit 1; }

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DHALVORN_BUILD_DEMOS=OFF \
  -DHALVORN_BUILD_TESTS=OFF -DHALVORN_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "${HALVORN_JOBS:-4}" --target halvorn_micro_benchmarks >/dev/null
bench="$BUILD_DIR/bench/halvorn_micro_benchmarks"
[ -x "$bench" ] || { echo "micro-bench: $bench was not built (Google Benchmark missing?)" >&2; exit 1; }

json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$bench" --benchmark_repetitions="$REPETITIONS" --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$json"

mkdir -p "$(dirname "$OUT")"
python3 - "$json" "$OUT" "$REPETITIONS" "$(git rev-parse --short HEAD)" <<'PY'
import json, sys, textwrap
data_path, out, reps, commit = sys.argv[1:]
data = json.load(open(data_path))
ctx = data["context"]
rows = [b for b in data["benchmarks"] if b.get("aggregate_name") == "median"]
standard = {"name", "run_name", "run_type", "aggregate_name", "aggregate_unit", "family_index",
            "per_family_instance_index", "repetitions", "threads", "iterations", "real_time",
            "cpu_time", "time_unit", "repetition_index"}
wrap = lambda text: "\n".join(textwrap.wrap(text, 96)) + "\n"
with open(out, "w") as md:
    md.write("# Micro-benchmarks\n\n")
    md.write(wrap("Written by `bash scripts/micro-bench.sh` (Google Benchmark, "
                  "`halvorn_micro_benchmarks`, optimised build): the median of "
                  f"{reps} repetitions of each benchmark, one run on a shared machine "
                  f"({ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz), commit "
                  f"{commit}, {ctx.get('date')}. Compare the figures of one run with each "
                  "other rather than across runs."))
    md.write("\n| benchmark | median wall time | median CPU time | counters |\n")
    md.write("|---|---|---|---|\n")
    for b in rows:
        unit = b.get("time_unit", "ns")
        counters = ", ".join(f"{k} {v:.3g}" for k, v in b.items() if k not in standard)
        md.write(f"| `{b['run_name']}` | {b['real_time']:.4g} {unit} | "
                 f"{b['cpu_time']:.4g} {unit} | {counters or '-'} |\n")
    md.write("\n")
    md.write(wrap("`BM_BoxBoxTest/spacing_x10:9`: one box-box test of turned unit cubes about "
                  "0.9 m apart (nearly always a contact); `:18`: about 1.8 m apart (mostly "
                  "separated). `BM_BroadphaseUpdate1000Moving`: one broadphase update of 1 000 "
                  "moving boxes (bounds, the three sorted axis lists, the overlap records; "
                  "`pairs`: overlap records at the end). `BM_SimulatePile1000Settling`: one "
                  "`Simulate` of the `pile1000` scene between steps 100 and 300, while it "
                  "settles (`resting_at_end`: boxes at rest after step 300). "
                  "`BM_RepeatedStep/<scene>_step<N>`: one step of the scene after its first N, "
                  "run again and again from the state saved before it (the restore untimed): "
                  "`terrain1000` while its heap tumbles, `pile1000` while it settles, "
                  "`spheres1000` while its balls roll off their heaps (`awake`: bodies awake "
                  "after the step)."))
PY
cat "$OUT"
