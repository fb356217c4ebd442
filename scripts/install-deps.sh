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

# A fresh machine often runs its own updates at boot: wait for the package manager to be free rather than
# fail at once. apt-get waits for dpkg's lock itself (DPkg::Lock::Timeout); the locks of the package lists
# and of the download folder it tries only once, so a run stopped by a lock is tried again, until the wait
# is over (QUILLERY_APT_WAIT seconds in all, 15 minutes unless set).
wait_for=${QUILLERY_APT_WAIT:-900}
deadline=$((SECONDS + wait_for))
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
apt_get() {
    local said=
    while true; do
        if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" 2>"$errors"; then
            cat "$errors" >&2
            return 0
        fi
        # The lock's path is in apt's message whatever the language.
        if ! grep -Eq '/lock(-frontend)?([^[:alnum:]_-]|$)' "$errors"; then
            cat "$errors" >&2
            return 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            cat "$errors" >&2
            echo "The package manager is still busy after $wait_for s; run this again once it is done." >&2
            return 1
        fi
        if [ -z "$said" ]; then
            echo "Waiting for the package manager, which another program is using:" >&2
            head -n1 "$errors" >&2
            said=1
        fi
        sleep 2
    done
}

echo "Installing: ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
