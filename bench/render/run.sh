#!/usr/bin/env bash
# Rendering benchmark in real windows: the editor (render-bench.mjs), then
# PDF.js alone in the same engine (pdfjs-alone.mjs, skipped with --no-alone).
# Options: see options.mjs.
set -euo pipefail
cd "$(dirname "$0")"
node render-bench.mjs "$@"
if [[ " $* " != *" --no-alone "* ]]; then
  node pdfjs-alone.mjs "$@"
fi
