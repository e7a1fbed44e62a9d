#!/usr/bin/env bash
# Installs what only the benchmarks need on Debian 12, beyond install-deps.sh:
# Chromium (the anchor of PDF.js's own viewer, bench/render and bench/scan),
# evince and MuPDF's viewer (start-up anchors, bench/start). Building and
# testing need none of them. Packages already present are left alone.
set -euo pipefail

packages=(chromium evince mupdf)

"$(dirname "$0")/install-missing-packages.sh" "${packages[@]}"
