#!/bin/sh
# 50 MB through read_file and write_file from the page of the test build, in a
# window under a private Xvfb. Expects `make build` to have run.
exec node "$(dirname "$0")/bridge_io.mjs"
