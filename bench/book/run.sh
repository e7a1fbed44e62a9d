#!/usr/bin/env bash
# A scanned book's memory and Save As time in a real window (see book-bench.mjs).
set -euo pipefail
cd "$(dirname "$0")"
node book-bench.mjs "$@"
