#!/usr/bin/env bash
# Scanned pages in real windows: the editor against PDF.js alone in the same
# engine, PDF.js in Chromium and pdftoppm, in interleaved rounds. Options: see
# scan-bench.mjs.
set -euo pipefail
cd "$(dirname "$0")"
node scan-bench.mjs "$@"
