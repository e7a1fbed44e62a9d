#!/usr/bin/env bash
# Runs the benchmarks (all, or those named: `bench/run.sh render start`) and
# writes what each prints into the day's bench/results-YYYY-MM-DD.md, one
# section per benchmark, replacing that benchmark's earlier section of the day.
# Options after `--` go to every benchmark run (`bench/run.sh render -- --rounds 5`).
# Expects `make build` and scripts/install-bench-deps.sh to have run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit

benches=()
while (($#)) && [[ $1 != -- ]]; do
  benches+=("bench/$1")
  shift
done
(($#)) && shift
((${#benches[@]})) || benches=(bench/*/)

output=$(mktemp)
trap 'rm -f "$output"' EXIT
failed=()
for dir in "${benches[@]}"; do
  dir=${dir%/}
  [[ -x $dir/run.sh ]] || continue
  echo "== $dir"
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$(date +%s)
  # Its figures (standard output) are recorded; its progress is only shown.
  "$dir/run.sh" "$@" | tee "$output"
  status=${PIPESTATUS[0]}
  if ((status)); then
    failed+=("$dir")
    echo "(ended with status $status)" >>"$output"
  fi
  node bench/record.mjs "$dir" "$output" "$load" "$(($(date +%s) - start))"
done

if ((${#failed[@]})); then
  echo "== Failed: ${failed[*]}" >&2
  exit 1
fi
