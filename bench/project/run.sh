#!/usr/bin/env bash
# Restoring a project of many small records in the real window. Give a build
# from before a change as a second binary to measure beside it; see
# project-bench.mjs for the options.
set -euo pipefail
cd "$(dirname "$0")"
node project-bench.mjs "$@"
