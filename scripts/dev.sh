#!/usr/bin/env bash
# `make dev`: Vite's development server for ui/, and the development build of
# the host (build-dev/folvane) showing the interface from it. Editing ui/src
# reloads the page; closing the window stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."

# The address ui/vite.config.js gives the server.
url=http://127.0.0.1:5173/
build_dir=build-dev

cmake -S host -B "$build_dir" -G Ninja -DFOLVANE_DEV_URL="$url" >/dev/null
cmake --build "$build_dir" -j2 --target folvane

answers() {
  node -e 'fetch(process.argv[1]).then(() => process.exit(0), () => process.exit(1))' "$url" 2>/dev/null
}
if answers; then
  echo "something already answers at $url: stop it first" >&2
  exit 1
fi

(cd ui && exec node_modules/.bin/vite) &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT

# The server answers once it is ready.
until answers; do
  kill -0 "$server" 2>/dev/null || { echo "the development server did not start" >&2; exit 1; }
  sleep 0.2
done

"$build_dir/folvane"
