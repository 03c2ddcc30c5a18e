#!/usr/bin/env bash
# Runs the standard scenes in Halvorn next to Bullet and ODE, in one loop on this machine, and
# writes the comparison table and a plot of mean step time against body count.
#   bash scripts/compare-peers.sh [--peers DIR] [OUTPUT_DIR]   (default: docs/performance)
# DIR is the peer harness (its run.sh builds and runs the Bullet and ODE scenes, compare.py
# tabulates); it is not part of this repository. Without --peers the harness is taken from
# PEERS_DIR, else from ../shared/peers next to the checkout.
# Writes OUTPUT_DIR/runs.jsonl (one JSON line per engine and scene), comparison.md (the
# per-scene table), scaling.md and scaling.dat (pile1000..pile8000) and pile_scaling.png.
# Environment: PEERS_DIR, SCENES, SCALING (body counts of the pile plot), STEPS (every scene's
# step count), BUILD_DIR, RUNS_FROM (an earlier runs.jsonl: redo only the table and the plot
# from it).
# Needs the peers' Debian packages (libbullet-dev libode-dev pkg-config) and gnuplot.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
PEERS_DIR="${PEERS_DIR:-$ROOT/../shared/peers}"
if [ "${1:-}" = "--peers" ]; then
  [ $# -ge 2 ] || { echo "usage: bash scripts/compare-peers.sh [--peers DIR] [OUTPUT_DIR]" >&2; exit 2; }
  PEERS_DIR="$2"
  shift 2
fi
OUT="${1:-docs/performance}"
if ! [ -x "$PEERS_DIR/run.sh" ] || ! [ -f "$PEERS_DIR/compare.py" ]; then
  cat >&2 <<MSG
compare-peers: no peer harness at $PEERS_DIR (it needs run.sh and compare.py).
The harness builds the standard scenes of the benchmark scene description in Bullet and ODE;
it lives outside this repository, in the team's shared folder (shared/peers, next to the
checkouts). Copy or link that folder next to your checkout as ../shared/peers, or name it:
  bash scripts/compare-peers.sh --peers /path/to/peers        or  PEERS_DIR=/path/to/peers
MSG
  exit 1
fi
SCENES="${SCENES:-chain30 hinge stack10 pyramid20 pile1000 spheres1000}"
SCALING="${SCALING:-1000 2000 4000 8000}"
BUILD_DIR="${BUILD_DIR:-build/bench-release}"
export STEPS="${STEPS:--}"

for tool in gnuplot python3 pkg-config; do
  command -v "$tool" >/dev/null || { echo "compare-peers: needs $tool" >&2; exit 1; }
done

# Builds an optimised runner of this checkout and runs every scene on every engine, one
# scene at a time (the peers first, then Halvorn), appending the JSON lines to $1.
run_scenes() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DHALVORN_BUILD_DEMOS=OFF \
    -DHALVORN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j "${HALVORN_JOBS:-6}" --target halvorn_scene_runner >/dev/null
  export HALVORN_RUNNER="$ROOT/$BUILD_DIR/bench/halvorn_scene_runner"
  local scene n extra=""
  for n in $SCALING; do
    case " $SCENES " in *" pile$n "*) ;; *) extra="$extra pile$n" ;; esac
  done
  : >"$1"
  for scene in $SCENES $extra; do
    echo "compare-peers: $scene" >&2
    SCENES="$scene" "$PEERS_DIR/run.sh" >>"$1"
  done
}

mkdir -p "$OUT"
runs="$OUT/runs.jsonl"
if [ -z "${RUNS_FROM:-}" ]; then
  run_scenes "$runs"
elif ! [ "$RUNS_FROM" -ef "$runs" ]; then
  cp "$RUNS_FROM" "$runs"
fi


{
  echo "Mean and median wall time of one step (ms), ratio of Halvorn's mean to each peer's,"
  echo "and quality figures; one run of each engine on one machine."
  echo
  python3 "$PEERS_DIR/compare.py" "$runs"
} >"$OUT/comparison.md"

# Body count, then mean ms per step of Halvorn, Bullet and ODE, per pile size.
python3 - "$runs" "$OUT" $SCALING <<'PY'
import json, sys
runs, out, counts = sys.argv[1], sys.argv[2], [int(n) for n in sys.argv[3:]]
rows = [json.loads(l) for l in open(runs) if l.strip()]
by = {(r["engine"], r["scene"]): r for r in rows}
engines = ["halvorn", "bullet", "ode"]
with open(f"{out}/scaling.dat", "w") as dat:
    dat.write("# bodies " + " ".join(engines) + "\n")
    for n in counts:
        vals = [by.get((e, f"pile{n}"), {}).get("step_ms_mean") for e in engines]
        dat.write(f"{n} " + " ".join("NaN" if v is None else f"{v:.5f}" for v in vals) + "\n")
with open(f"{out}/scaling.md", "w") as md:
    md.write("| bodies | Halvorn ms | Bullet ms | ODE ms | Halvorn us/body | Halvorn peak RSS MB |\n")
    md.write("|---|---|---|---|---|---|\n")
    for n in counts:
        h = by.get(("halvorn", f"pile{n}"), {})
        cells = [by.get((e, f"pile{n}"), {}).get("step_ms_mean") for e in engines]
        f = lambda v, pattern: "-" if v is None else pattern.format(v)
        rss = h.get("peak_rss_kb")
        md.write(f"| {n} | " + " | ".join(f(v, "{:.3f}") for v in cells) +
                 f" | {f(h.get('us_per_body_step'), '{:.3f}')} | {f(None if rss is None else rss / 1024, '{:.1f}')} |\n")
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
cat "$OUT/comparison.md" "$OUT/scaling.md"
echo "compare-peers: wrote $OUT/{runs.jsonl,comparison.md,scaling.md,scaling.dat,pile_scaling.png}" >&2
