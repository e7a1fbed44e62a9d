#!/usr/bin/env bash
# Rendering benchmark in real windows: the editor and PDF.js alone in the same
# engine, taking turns in each round. Options: see options.mjs.
set -euo pipefail
cd "$(dirname "$0")"
node render-bench.mjs "$@"
