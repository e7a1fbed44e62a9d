#!/usr/bin/env bash
# Start-up against the smallest GTK4 + WebKitGTK program, evince and MuPDF.
# Builds that program (minimal_webview.cpp) into build/bench/ first. Options:
# see start-bench.mjs.
set -euo pipefail
cd "$(dirname "$0")"
minimal=../../build/bench/minimal_webview
if [[ ! -x $minimal || minimal_webview.cpp -nt $minimal ]]; then
  mkdir -p "$(dirname "$minimal")"
  # shellcheck disable=SC2046 # pkg-config's flags are separate words
  c++ -std=c++20 -O2 minimal_webview.cpp -o "$minimal" $(pkg-config --cflags --libs gtk4 webkitgtk-6.0)
fi
node start-bench.mjs --minimal "$minimal" "$@"
