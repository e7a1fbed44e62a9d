#!/usr/bin/env bash
# Installs what building, running and testing Folvane needs on Debian 12.
# Packages already present are left alone, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-4-dev libepoxy-dev libwebkitgtk-6.0-dev libbrotli-dev nlohmann-json3-dev
  libgtest-dev googletest libqpdf-dev
  xvfb xauth webkit2gtk-driver xdotool python3 python3-xlib
  qpdf mupdf-tools poppler-utils imagemagick ghostscript libimage-exiftool-perl libjpeg-turbo-progs
  file rpm lintian desktop-file-utils weston
  rpmlint appstream
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
)

"$(dirname "$0")/install-missing-packages.sh" "${packages[@]}"

# After the package list: the Node.js the interface's packages need, brought into
# .tools/node when the system's is missing or too old.
"$(dirname "$0")/install-node.sh"
