#!/usr/bin/env bash
# Memory bombs and recovery time in real windows (see memory-bench.mjs).
set -euo pipefail
cd "$(dirname "$0")"
node memory-bench.mjs "$@"
