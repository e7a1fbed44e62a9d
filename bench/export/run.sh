#!/bin/sh
# Save As… and Save Project… timings in the real window of the test build,
# under a private Xvfb; see export-bench.mjs for the options. Expects `make build`.
exec node "$(dirname "$0")/export-bench.mjs" "$@"
