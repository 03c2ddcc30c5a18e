#!/usr/bin/env bash
# Runs pile<N> over a range of body counts in Halvorn next to the peers and writes how step
# time and memory grow with the bodies.
#   bash scripts/pile-scaling.sh [OUTPUT_DIR]        (default: docs/performance)
# Writes OUTPUT_DIR/scaling_runs.jsonl (one JSON line per engine and pile), scaling.md (time
# table with Halvorn's per-phase times), scaling.dat and pile_scaling.png (mean step time
# against body count), and memory.md (Halvorn's bytes and peak memory per body count).
# Environment: SCALING (body counts, default 1000 2000 4000 8000 10000 16000 32000 64000), ENGINES
# (peers, default bullet; "" for Halvorn alone), STEPS (default: each scene's own), JOBS (piles
# run at once, default 1: timings are cleanest one at a time), PEERS_DIR, PEERS_BUILD,
# BUILD_DIR, RUNS_FROM (an earlier scaling_runs.jsonl: redo only the tables and the plot).
# Installs gnuplot-nox when missing (as root); the peers install their own packages.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
EnsurePackages gnuplot-nox python3
ROOT="$(pwd)"
OUT="${1:-docs/performance}"
PEERS_DIR="${PEERS_DIR:-$ROOT/../shared/peers}"
[ -d "$PEERS_DIR" ] || PEERS_DIR=/work/shared/peers
SCALING="${SCALING:-1000 2000 4000 8000 10000 16000 32000 64000}"
ENGINES="${ENGINES-bullet}"
BUILD_DIR="${BUILD_DIR:-build/bench-release}"
JOBS="${JOBS:-1}"
export STEPS="${STEPS:--}"

# One pile on every engine, the peers first, then Halvorn, as JSON lines on stdout.
run_pile() {
  if [ -n "$ENGINES" ]; then
    SCENES="pile$1" ENGINES="$ENGINES" "$PEERS_DIR/run.sh"
  else
    "$HALVORN_RUNNER" "pile$1" "$STEPS"
  fi
}

# Builds an optimised runner of this checkout and runs every pile, JOBS at a time; the lines
# are written to $1 in body count order.
run_piles() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DHALVORN_BUILD_DEMOS=OFF \
    -DHALVORN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j "${HALVORN_JOBS:-6}" --target halvorn_scene_runner >/dev/null
  export HALVORN_RUNNER="$ROOT/$BUILD_DIR/bench/halvorn_scene_runner"
  if [ -n "$ENGINES" ]; then
    # Builds the peers once, before piles run side by side.
    SCENES=stack10 ENGINES="$ENGINES" "$PEERS_DIR/run.sh" >/dev/null
  fi
  local parts n running=0
  parts="$(mktemp -d)"
  for n in $SCALING; do
    echo "pile-scaling: pile$n" >&2
    run_pile "$n" >"$parts/$n.jsonl" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
      wait -n
      running=$((running - 1))
    fi
  done
  wait
  : >"$1"
  for n in $SCALING; do cat "$parts/$n.jsonl" >>"$1"; done
  rm -r "$parts"
}

mkdir -p "$OUT"
runs="$OUT/scaling_runs.jsonl"
if [ -z "${RUNS_FROM:-}" ]; then
  run_piles "$runs"
elif ! [ "$RUNS_FROM" -ef "$runs" ]; then
  cp "$RUNS_FROM" "$runs"
fi

python3 - "$runs" "$OUT" $SCALING <<'PY'
import json, sys
runs, out, counts = sys.argv[1], sys.argv[2], [int(n) for n in sys.argv[3:]]
rows = [json.loads(l) for l in open(runs) if l.strip()]
by = {(r["engine"], r["scene"]): r for r in rows}
engines = ["halvorn", "bullet", "ode"]
steps = sorted({r["steps"] for r in rows})

def cell(v, pattern):
    return "-" if v is None else pattern.format(v)

with open(f"{out}/scaling.dat", "w") as dat:
    dat.write("# bodies " + " ".join(engines) + "\n")
    for n in counts:
        vals = [by.get((e, f"pile{n}"), {}).get("step_ms_mean") for e in engines]
        dat.write(f"{n} " + " ".join("NaN" if v is None else f"{v:.5f}" for v in vals) + "\n")

phases = ["broadphase", "collision", "solver", "integration", "velocity"]
with open(f"{out}/scaling.md", "w") as md:
    md.write(f"pile<N>, {'/'.join(map(str, steps))} steps, mean wall time of one step; one run of "
             "each engine on one shared machine (compare ratios, not absolute figures). "
             "Written by scripts/pile-scaling.sh.\n\n")
    md.write("| bodies | Halvorn ms | Bullet ms | ODE ms | Halvorn us/body | awake bodies | "
             "Halvorn us/awake body | " + " | ".join(f"{p} ms" for p in phases) +
             " | Halvorn peak RSS MB | fallen through |\n")
    md.write("|---" * (9 + len(phases)) + "|\n")
    for n in counts:
        h = by.get(("halvorn", f"pile{n}"), {})
        times = [by.get((e, f"pile{n}"), {}).get("step_ms_mean") for e in engines]
        ph = h.get("phase_ms") or {}
        rss = h.get("peak_rss_kb")
        md.write(f"| {n} | " + " | ".join(cell(v, "{:.3f}") for v in times) +
                 f" | {cell(h.get('us_per_body_step'), '{:.3f}')}"
                 f" | {cell(h.get('awake_bodies_mean'), '{:.0f}')}"
                 f" | {cell(h.get('us_per_awake_body_step'), '{:.3f}')} | " +
                 " | ".join(cell(ph.get(p), "{:.3f}") for p in phases) +
                 f" | {cell(None if rss is None else rss / 1024, '{:.1f}')}"
                 f" | {cell(h.get('fallen_through_end'), '{}')} |\n")

with open(f"{out}/memory.md", "w") as md:
    md.write("Halvorn's memory on pile<N>, from the scene runner: bytes asked of the simulator's "
             "allocator while the scene is built (every pool and table), everything asked over "
             "the run (work arrays grow in fixed steps, each growth counted in full), and the "
             "process's peak resident memory after the measured run. "
             "Written by scripts/pile-scaling.sh.\n\n")
    md.write("| bodies | steps | setup MB | setup bytes per body | asked over the run MB | "
             "peak RSS MB | peak RSS KB per body | overlap pairs at end |\n")
    md.write("|---|---|---|---|---|---|---|---|\n")
    for n in counts:
        h = by.get(("halvorn", f"pile{n}"))
        if h is None:
            continue
        setup = h.get("engine_bytes_setup")
        rss = h.get("peak_rss_kb")
        md.write(f"| {n} | {h['steps']} | {cell(None if setup is None else setup / 2**20, '{:.1f}')}"
                 f" | {cell(None if setup is None else setup / n, '{:.0f}')}"
                 f" | {h['engine_bytes'] / 2**20:.1f}"
                 f" | {cell(None if rss is None else rss / 1024, '{:.1f}')}"
                 f" | {cell(None if rss is None else rss / n, '{:.2f}')}"
                 f" | {h.get('overlap_pairs_end', '-')} |\n")
PY

xmin=$(printf '%s\n' $SCALING | sort -n | head -n 1)
xmax=$(printf '%s\n' $SCALING | sort -n | tail -n 1)
gnuplot <<GP
set terminal pngcairo size 800,500 font "Sans,10"
set output "$OUT/pile_scaling.png"
set title "pile<N>: mean wall time of one 0.02 s step"
set xlabel "dynamic bodies"
set ylabel "ms per step"
set logscale xy
set xrange [$xmin * 0.8:$xmax * 1.25]
set xtics ($(echo $SCALING | sed 's/ /, /g'))
set key bottom right
set grid
plot "$OUT/scaling.dat" using 1:2 with linespoints lw 2 title "Halvorn", \
     "" using 1:3 with linespoints lw 2 title "Bullet", \
     "" using 1:4 with linespoints lw 2 title "ODE"
GP
cat "$OUT/scaling.md" "$OUT/memory.md"
echo "pile-scaling: wrote $OUT/{scaling_runs.jsonl,scaling.md,scaling.dat,pile_scaling.png,memory.md}" >&2
