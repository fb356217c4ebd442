#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the Debian package, then checks what a desktop needs:
# the menu entry, the themed icon in every size, the software-centre description and the package's Qt
# dependencies, and that the program's libraries, plugin and page-check process are where it looks for them.
# Usage: check.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Where the dynamic loader finds Quillery's window library for a program.
app_library() {
    realpath -m "$(ldd "$1" | awk '$1 == "libquillery_app.so" { print $3 }')"
}

for tool in desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (run scripts/install-deps.sh)"; exit 1; }
done

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

sizes=(16 22 24 32 48 64 128 256)
expected=(bin/quillery share/applications/quillery.desktop share/metainfo/quillery.metainfo.xml
    share/icons/hicolor/scalable/apps/quillery.svg)
for n in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${n}x${n}/apps/quillery.png")
done
for f in "${expected[@]}"; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/quillery" ] || fail "bin/quillery is not executable"

# Quillery's own libraries and the live preview's plugin, in a folder of their own under the library folder; the
# program finds them there, and Qt WebEngine (with Qt Quick and Qml) is linked by the plugin alone.
plugin=$(cd "$prefix" && find . -path '*/quillery/libquillery_preview.so' | sed 's|^\./||')
[ -n "$plugin" ] || fail "not installed: the live preview's plugin (LIBDIR/quillery/libquillery_preview.so)"
libdir=$(dirname "${plugin:-lib/quillery/x}")
for lib in text html pagecheck core search print app; do
    expected+=("$libdir/libquillery_$lib.so")
done
[ -n "$plugin" ] && expected+=("$plugin")
# Check Page's process, beside the libraries, where the program looks for it; it checks a page as installed.
checker=$libdir/quillery-pagecheck
expected+=("$checker")
if [ -x "$prefix/$checker" ]; then
    ldd "$prefix/$checker" | grep -q 'not found' && fail "the page check's libraries are not all found: $(ldd "$prefix/$checker")"
    report=$(printf '<p>x<foo>\n' | "$prefix/$checker") || fail "$checker fails on a small page"
    grep -qF '<foo> is not recognized!' <<<"$report" && [ "$(tail -n 1 <<<"$report")" = "$(printf 'end\t0')" ] \
        || fail "$checker reports on a small page: $report"
else
    fail "$checker is not installed as a program"
fi
if [ -x "$prefix/bin/quillery" ]; then
    linked=$(ldd "$prefix/bin/quillery")
    [ "$(app_library "$prefix/bin/quillery")" = "$(realpath "$prefix")/$libdir/libquillery_app.so" ] \
        || fail "the installed program does not find its libraries in $libdir: $linked"
    grep -i -E 'webengine|quick|qml' <<<"$linked" && fail "the program links Qt WebEngine, Qt Quick or Qml"
    if [ -n "$plugin" ]; then
        ldd "$prefix/$plugin" | grep -q libQt6WebEngineWidgets || fail "the plugin does not link Qt WebEngine"
        ldd "$prefix/$plugin" | grep -q 'not found' && fail "the plugin's libraries are not all found: $(ldd "$prefix/$plugin")"
    fi
fi

# A PNG's width and height are the big-endian words at bytes 16 and 20.
for n in "${sizes[@]}"; do
    png=$prefix/share/icons/hicolor/${n}x${n}/apps/quillery.png
    [ -f "$png" ] || continue
    signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
    [ "$signature" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
    [ "$w x $h" = "$n x $n" ] || fail "$png is $w x $h, not $n x $n"
done

desktop=$prefix/share/applications/quillery.desktop
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" | grep -v '^.*: hint:' && fail "desktop-file-validate reports problems"
    for line in 'Type=Application' 'Name=Quillery' 'GenericName=HTML Editor' 'Exec=quillery %F' 'Icon=quillery' \
        'MimeType=text/html;text/plain;' 'Categories=Development;WebDevelopment;TextEditor;'; do
        grep -qxF "$line" "$desktop" || fail "quillery.desktop lacks the line: $line"
    done
fi

metainfo=$prefix/share/metainfo/quillery.metainfo.xml
if [ -f "$metainfo" ]; then
    # The component is named after the program and its desktop file, as the program reports itself to the
    # desktop, rather than after a domain; that naming is the one thing the validator may remark on.
    appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info "$metainfo" >"$scratch/validate.txt" \
        || { cat "$scratch/validate.txt"; fail "appstreamcli validate failed"; }
    grep -qF '<launchable type="desktop-id">quillery.desktop</launchable>' "$metainfo" \
        || fail "metainfo does not launch quillery.desktop"
fi

# The package: built from the same install rules, with the Qt runtime as its dependencies.
(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.txt" 2>&1) || { cat "$scratch/cpack.txt"; exit 1; }
deb=$(find "$scratch/package" -maxdepth 1 -name 'quillery_*.deb')
[ -n "$deb" ] || { echo "FAIL: cpack made no quillery_*.deb"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6core6 libqt6gui6 libqt6widgets6 libqt6printsupport6 libqt6svg6 qt6-qpa-plugins \
    libqt6webenginewidgets6 libqt6webenginecore6 libqt6webenginecore6-bin libtidy5deb1; do
    grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "package does not depend on $p: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for f in "${expected[@]}"; do
    grep -qxF "./usr/$f" <<<"$contents" || fail "package lacks /usr/$f"
done
# The packaged program starts from where the package puts it.
dpkg-deb -x "$deb" "$scratch/unpacked"
version=$(QT_QPA_PLATFORM=offscreen "$scratch/unpacked/usr/bin/quillery" --version 2>/dev/null) \
    || fail "the packaged program does not start"
[ "${version%% *}" = quillery ] || fail "the packaged program answers --version with: $version"
[ "$(app_library "$scratch/unpacked/usr/bin/quillery")" = "$(realpath "$scratch")/unpacked/usr/$libdir/libquillery_app.so" ] \
    || fail "the packaged program does not find its libraries in /usr/$libdir"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "installed tree and $(basename "$deb") complete"
