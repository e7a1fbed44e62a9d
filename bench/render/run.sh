#!/usr/bin/env bash
# Rendering benchmark in real windows: the editor, PDF.js alone in the same
# engine and PDF.js's own viewer in Chromium (warm and cold), taking turns in
# each round. Options: see options.mjs.
set -euo pipefail
cd "$(dirname "$0")"
node render-bench.mjs "$@"
