#!/usr/bin/env bash
# Builds everything and runs every test.
#   bash scripts/test.sh [--werror] [release|sanitize]
# release (default) is the optimised build; sanitize is Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer. --werror treats compiler warnings as errors, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

preset=release
werror=0
for arg in "$@"; do
  case "$arg" in
    --werror) werror=1 ;;
    release|sanitize) preset="$arg" ;;
    *) echo "usage: bash scripts/test.sh [--werror] [release|sanitize]" >&2; exit 2 ;;
  esac
done
if [ "$werror" -eq 1 ]; then
  preset="ci-$preset"
fi

EnsurePackages "${HALVORN_TEST_PACKAGES[@]}"
jobs="${HALVORN_JOBS:-$(nproc)}"
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
