#!/usr/bin/env bash
# Builds the demo programs and starts one of them: chaindemo (default) or hingedemo.
#   bash scripts/demo.sh [chaindemo|hingedemo]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

program="${1:-chaindemo}"
case "$program" in
  chaindemo|hingedemo) ;;
  *) echo "usage: bash scripts/demo.sh [chaindemo|hingedemo]" >&2; exit 2 ;;
esac

EnsurePackages "${HALVORN_DEMO_PACKAGES[@]}"
cmake --preset demo
cmake --build --preset demo --target "$program" -j "$(nproc)"
exec "build/demo/app/$program"
