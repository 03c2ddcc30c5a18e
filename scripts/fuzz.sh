#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each from the seed corpus in fuzz/corpus/ for a bounded time.
#   bash scripts/fuzz.sh [seconds per target, default 25]
# Fails on a crash, a hang (one input running over 10 s), a sanitizer report or a non-finite
# body from accepted input; the failing input is written to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

seconds="${1:-25}"
if [ "$(id -u)" -eq 0 ] || command -v clang++ >/dev/null; then
  EnsurePackages "${HALVORN_FUZZ_PACKAGES[@]}"
else
  echo "clang is not installed and cannot be installed here: the fuzz targets are skipped" >&2
  exit 0
fi

jobs="${HALVORN_JOBS:-$(nproc)}"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DHALVORN_FUZZ=ON -DHALVORN_WERROR=ON -DHALVORN_BUILD_TESTS=OFF -DHALVORN_BUILD_BENCH=OFF \
  -DHALVORN_BUILD_DEMOS=OFF
cmake --build build/fuzz -j "$jobs" --target halvorn_fuzz_api halvorn_fuzz_pair

mkdir -p build/fuzz/artifacts
for target in api pair; do
  # New inputs go to a scratch corpus; the seeds in the repository are only read.
  scratch="build/fuzz/corpus-$target"
  mkdir -p "$scratch"
  echo "fuzzing $target for $seconds s"
  "build/fuzz/fuzz/halvorn_fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=1024 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$target-" "$scratch" "fuzz/corpus/$target"
done
