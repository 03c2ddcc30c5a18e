#!/usr/bin/env bash
# Runs the standard scenes in Halvorn next to Bullet and ODE, in one loop on this machine, and
# writes the comparison table. (How time and memory grow with the body count:
# scripts/pile-scaling.sh.)
#   bash scripts/compare-peers.sh [--peers DIR] [OUTPUT_DIR]   (default: docs/performance)
# DIR is the peer harness (its run.sh builds and runs the Bullet and ODE scenes, compare.py
# tabulates); it is not part of this repository. Without --peers the harness is taken from
# PEERS_DIR, else from ../shared/peers next to the checkout.
# Writes OUTPUT_DIR/runs.jsonl (one JSON line per engine and scene) and comparison.md (the
# per-scene table).
# Environment: PEERS_DIR, SCENES, STEPS (every scene's step count), BUILD_DIR, ROUNDS (how many
# times the whole loop runs, default 3: each engine's figures for a scene are those of its run
# with the median mean step time, so that one run slowed by the machine does not make the
# table; every run is kept in OUTPUT_DIR/runs_all.jsonl), RUNS_FROM (an earlier runs.jsonl:
# redo only the table from it).
# Needs the peers' Debian packages (libbullet-dev libode-dev pkg-config).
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
ROUNDS="${ROUNDS:-3}"
BUILD_DIR="${BUILD_DIR:-build/bench-release}"
export STEPS="${STEPS:--}"

for tool in python3 pkg-config; do
  command -v "$tool" >/dev/null || { echo "compare-peers: needs $tool" >&2; exit 1; }
done

# Builds an optimised runner of this checkout and runs every scene on every engine, one
# scene at a time (the peers first, then Halvorn), ROUNDS times over, appending the JSON
# lines to $1.
run_scenes() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DHALVORN_BUILD_DEMOS=OFF \
    -DHALVORN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j "${HALVORN_JOBS:-6}" --target halvorn_scene_runner >/dev/null
  export HALVORN_RUNNER="$ROOT/$BUILD_DIR/bench/halvorn_scene_runner"
  local scene round
  : >"$1"
  for round in $(seq "$ROUNDS"); do
    for scene in $SCENES; do
      echo "compare-peers: round $round, $scene" >&2
      SCENES="$scene" "$PEERS_DIR/run.sh" >>"$1"
    done
  done
}

# Keeps, of the runs in $1, each engine's run of each scene with the median mean step time
# (the lower middle one of an even count), in first-run order, and writes them to $2.
median_runs() {
  python3 - "$1" "$2" <<'PY'
import json, sys
groups, order = {}, []
for line in open(sys.argv[1]):
    if not line.strip():
        continue
    run = json.loads(line)
    key = (run.get("engine"), run.get("scene"))
    if key not in groups:
        groups[key] = []
        order.append(key)
    groups[key].append(run)
with open(sys.argv[2], "w") as out:
    for key in order:
        runs = sorted(groups[key], key=lambda r: r.get("step_ms_mean", 0.0))
        out.write(json.dumps(runs[(len(runs) - 1) // 2]) + "\n")
PY
}

mkdir -p "$OUT"
runs="$OUT/runs.jsonl"
if [ -z "${RUNS_FROM:-}" ]; then
  run_scenes "$OUT/runs_all.jsonl"
  median_runs "$OUT/runs_all.jsonl" "$runs"
elif ! [ "$RUNS_FROM" -ef "$runs" ]; then
  cp "$RUNS_FROM" "$runs"
fi


{
  echo "Mean and median wall time of one step (ms), ratio of Halvorn's mean to each peer's,"
  echo "and quality figures; of each engine's runs of a scene on one machine (all in"
  echo "runs_all.jsonl), the run with the median mean step time."
  echo
  python3 "$PEERS_DIR/compare.py" "$runs"
} >"$OUT/comparison.md"

cat "$OUT/comparison.md"
echo "compare-peers: wrote $OUT/{runs.jsonl,comparison.md}" >&2
