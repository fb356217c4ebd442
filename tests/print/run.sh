#!/usr/bin/env bash
# Prints through Quillery onto a real print queue: starts a private CUPS scheduler (own config, spool and
# socket, nothing of the system's CUPS touched) with a CUPS-PDF printer, runs the print test against it, and
# stops it again. Skips (exit 77) where the scheduler or the printer cannot be set up here.
# Usage: run.sh TEST_BINARY
set -uo pipefail
test_binary=$1
skip() {
    echo "SKIP: $*"
    exit 77
}

for tool in cupsd lpadmin lpstat pdftotext gs; do
    command -v "$tool" >/dev/null || skip "$tool not found (cups, cups-client, poppler-utils, ghostscript)"
done
backend=/usr/lib/cups/backend/cups-pdf
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
[ -x "$backend" ] && [ -f "$ppd" ] || skip "the CUPS-PDF printer is not installed (printer-driver-cups-pdf)"
[ "$(id -u)" -eq 0 ] || skip "a CUPS scheduler with its PDF printer needs root to run its backend"

# CUPS-PDF writes the jobs of users the system does not know into its anonymous folder.
anon_dir=$(awk '$1 == "AnonDirName" { print $2 }' /etc/cups/cups-pdf.conf 2>/dev/null)
anon_dir=${anon_dir:-/var/spool/cups-pdf/ANONYMOUS}
[ -d "$anon_dir" ] || skip "CUPS-PDF's folder $anon_dir is missing"

root=$(mktemp -d /tmp/quillery-cups.XXXXXX)
title=quillery-print-test-$$
cupsd_pid=
cleanup() {
    if [ -n "$cupsd_pid" ]; then
        kill "$cupsd_pid" 2>/dev/null
        wait "$cupsd_pid" 2>/dev/null
    fi
    rm -f "$anon_dir/$title"*
    rm -rf "$root"
}
trap cleanup EXIT

chmod 755 "$root"
mkdir -p "$root/etc/ppd" "$root/spool" "$root/tmp" "$root/cache" "$root/state" "$root/log"
chmod 1777 "$root/tmp"
chgrp lp "$root/spool" "$root/cache" 2>/dev/null
chmod 770 "$root/spool"
socket=$root/cups.sock
cat >"$root/etc/cupsd.conf" <<CONF
Listen $socket
LogLevel warn
WebInterface No
Browsing No
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
CONF
cat >"$root/etc/cups-files.conf" <<CONF
ServerRoot $root/etc
RequestRoot $root/spool
TempDir $root/tmp
CacheDir $root/cache
StateDir $root/state
ErrorLog $root/log/error_log
AccessLog $root/log/access_log
PageLog $root/log/page_log
Sandboxing Relaxed
SystemGroup root
User lp
Group lp
CONF

cupsd -f -c "$root/etc/cupsd.conf" -s "$root/etc/cups-files.conf" >"$root/log/cupsd.out" 2>&1 &
cupsd_pid=$!
export CUPS_SERVER=$socket
for _ in $(seq 1 100); do
    lpstat -r >/dev/null 2>&1 && break
    kill -0 "$cupsd_pid" 2>/dev/null || break
    sleep 0.1
done
if ! lpstat -r >/dev/null 2>&1; then
    cat "$root/log/cupsd.out" "$root/log/error_log" 2>/dev/null
    skip "the CUPS scheduler did not start here"
fi
queue=QuilleryPDF
# The PDF printer takes PostScript; rendered by pdftocairo, the text keeps its character codes through that
# round trip, where Ghostscript's rendering turns it into glyph drawings no text can be read from.
lpadmin -p "$queue" -E -v cups-pdf:/ -P "$ppd" -o pdftops-renderer-default=pdftocairo 2>/dev/null \
    || skip "could not add the CUPS-PDF queue"

# A user the system does not know, so the printed PDF lands in the anonymous folder.
export CUPS_USER=$title
export QUILLERY_PRINT_QUEUE=$queue QUILLERY_PRINT_TITLE=$title QUILLERY_PDF_DIR=$anon_dir
"$test_binary"
status=$?
if [ "$status" -ne 0 ]; then
    echo "--- CUPS error log"
    cat "$root/log/error_log" 2>/dev/null
fi
exit "$status"
