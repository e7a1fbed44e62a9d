#!/bin/sh
# 50 MB through read_file and write_file from the page of the test build, and
# the program's memory over 20 opens of a 233-page PDF, each in a window under
# a private Xvfb. Expects `make build` to have run.
set -e
node "$(dirname "$0")/bridge_io.mjs"
node "$(dirname "$0")/open_memory.mjs"
