#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Expects `make build` to have run.
set -euo pipefail
cd "$(dirname "$0")/.."

for bench in bench/*/run.sh; do
  [[ -x $bench ]] || continue
  echo "== ${bench%/run.sh}"
  "$bench"
done
