#!/usr/bin/env bash
# Makes a Node.js that the interface's locked packages accept available to the build:
# the system's when it fits, otherwise the npm registry's Linux build of Node.js in
# .tools/node (git-ignored), whose bin folder the Makefile puts first on PATH.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tools=$root/.tools/node
bin=$tools/node_modules/.bin

# What ui/package-lock.json declares: pdfjs-dist >=22.13, vite ^20.19 || >=22.12,
# vitest ^20 || ^22 || >=24. So 22.13 or newer in 22, or 24 and later.
node_version=22.24.0
npm_version=10.9.4

fits() {
  local version=${1#v} major
  major=${version%%.*}
  if ((major == 22)); then
    [[ $(printf '%s\n' 22.13.0 "$version" | sort -V | head -n1) == 22.13.0 ]]
  else
    ((major >= 24))
  fi
}

brought_version() {
  if [[ -x $bin/node && -x $bin/npm ]]; then
    "$bin/node" --version
  fi
}

system_node=$(command -v node || true)
if [[ -n $system_node ]] && command -v npm >/dev/null && fits "$(node --version)"; then
  echo "Node.js $(node --version) for the build: $system_node"
  exit 0
fi

if [[ $(brought_version) != "v$node_version" ]]; then
  if ! command -v npm >/dev/null; then
    if [[ $(id -u) -ne 0 ]]; then
      echo "npm is needed to bring Node.js $node_version (run as root, or install Debian's npm)" >&2
      exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends nodejs npm
  fi
  case $(uname -m) in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *) echo "No Node.js build in the npm registry for $(uname -m)" >&2 && exit 1 ;;
  esac
  rm -rf "$tools"
  mkdir -p "$tools"
  echo '{"private": true}' >"$tools/package.json"
  npm install --prefix "$tools" --no-audit --no-fund --no-package-lock \
    "node-linux-$arch@$node_version" "npm@$npm_version"
fi

echo "Node.js $("$bin/node" --version) for the build: $bin/node (the system has ${system_node:+$(node --version) at }${system_node:-none})"
