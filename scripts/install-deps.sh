#!/usr/bin/env bash
# Installs the Debian 12 packages Quillery needs to build, run and test, and any packages named as arguments;
# only what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6svg6 libgl-dev
    # the encodings: ICU's converters and the uchardet detector
    libicu-dev libuchardet-dev
    fonts-dejavu-core libfontconfig-dev fontconfig
    # the page check
    libtidy-dev
    # the live preview
    qt6-webengine-dev
    # metric-compatible stand-ins for the designed families (Times New Roman, Arial, Courier New)
    fonts-liberation2
    # install and package: PNG icons from the SVG, menu entry and metainfo checks, the .deb
    librsvg2-bin desktop-file-utils appstream dpkg-dev
    # printing on a real queue: a private CUPS scheduler with a PDF printer
    cups cups-client printer-driver-cups-pdf ghostscript
    # the program used as a person uses it: window manager, real input, X11 clipboard, accessibility bus
    openbox xdotool xclip x11-utils dbus at-spi2-core python3-pyatspi
    # the README's screenshot
    imagemagick
    # tests: offscreen and X11 runs, PDF read-back, unprivileged runs, fuzzing
    xvfb xauth poppler-utils util-linux clang libclang-rt-14-dev
    # tests: ACLs of saved files (setfacl), immutable and append-only files (chattr)
    acl e2fsprogs
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
