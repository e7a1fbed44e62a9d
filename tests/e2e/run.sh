#!/bin/sh
# Runs every end-to-end test in real windows under Xvfb; the exit status is the tests'.
exec node "$(dirname "$0")/run.mjs" "$@"
