#!/usr/bin/env bash
# Installs what only the benchmarks need on Debian 12, beyond install-deps.sh:
# Chromium (the anchor of PDF.js's own viewer, bench/render and bench/scan),
# evince and MuPDF's viewer (start-up anchors, bench/start). Building and
# testing need none of them. Packages already present are left alone.
set -euo pipefail

packages=(chromium evince mupdf)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
