#!/usr/bin/env bash
# Memory bombs and recovery time in real windows (see memory-bench.mjs), and
# memory over many opens in one window (see opens-bench.mjs).
set -euo pipefail
cd "$(dirname "$0")"
node memory-bench.mjs "$@"
node opens-bench.mjs
