#!/usr/bin/env bash
# scripts/install-deps.sh while another program has the package manager, as the updates a fresh machine runs
# at boot have: the real apt-get and dpkg-query, on a private copy of the package state (APT_CONFIG,
# DPKG_ADMINDIR) whose locks a helper holds for a few seconds. The script waits and goes on when a lock is
# freed; held past its wait, it says so and fails.
# Usage: apt-lock.sh SCRIPT
set -uo pipefail
script=$1
skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "apt-get takes its locks as root only"
for tool in apt-get dpkg-query python3; do
    command -v "$tool" >/dev/null || skip "$tool not found"
done
scratch=$(mktemp -d)
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# apt: the machine's installed packages, no sources, no configuration parts (no hooks run), every lock and
# log in the scratch folder, and nothing for dpkg to do.
mkdir -p "$scratch"/{lists/partial,cache/archives/partial,state,admin,parts,conf.d,log,query}
cp /var/lib/dpkg/status "$scratch/admin/status"
: >"$scratch/sources.list"
cat >"$scratch/apt.conf" <<EOF
Dir::State "$scratch/state";
Dir::State::Lists "$scratch/lists";
Dir::State::status "$scratch/admin/status";
Dir::Cache "$scratch/cache";
Dir::Etc::sourcelist "$scratch/sources.list";
Dir::Etc::sourceparts "$scratch/parts";
Dir::Etc::parts "$scratch/conf.d";
Dir::Etc::main "$scratch/none";
Dir::Log "$scratch/log";
Dir::Bin::dpkg "/bin/true";
EOF
# dpkg-query: the same packages but util-linux, so the script has apt-get install that one, which apt finds
# installed already.
awk -v RS= -v ORS='\n\n' '$2 != "util-linux"' /var/lib/dpkg/status >"$scratch/query/status"
export APT_CONFIG=$scratch/apt.conf DPKG_ADMINDIR=$scratch/query

run() { "$script" >"$scratch/out" 2>&1; }
out() { cat "$scratch/out"; }
# Holds apt's locks (fcntl, as apt takes them) on the files named for $1 seconds, from the moment it returns.
hold() {
    local seconds=$1
    shift
    rm -f "$scratch/held"
    python3 -c '
import fcntl, sys, time
files = [open(p, "a") for p in sys.argv[3:]]
for f in files:
    fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(float(sys.argv[1]))
' "$seconds" "$scratch/held" "$@" &
    holder=$!
    for _ in $(seq 100); do
        [ -e "$scratch/held" ] && return 0
        sleep 0.1
    done
    fail "the locks could not be taken"
}
released() { ! kill -0 "$holder" 2>/dev/null; }

run || skip "the script does not run on this machine's packages: $(out)"
grep -qx "Installing: util-linux" "$scratch/out" || skip "this machine lacks some of the packages: $(out)"

# apt-get update finds the package lists' lock taken.
hold 3 "$scratch/lists/lock"
run || fail "with the lists' lock held a while, the script failed: $(out)"
released || fail "the script ended while the lists' lock was held"
grep -q "Waiting for the package manager" "$scratch/out" || fail "the script did not say it was waiting: $(out)"
wait "$holder"

# apt-get install finds dpkg's lock taken.
hold 3 "$scratch/admin/lock-frontend"
run || fail "with dpkg's lock held a while, the script failed: $(out)"
released || fail "the script ended while dpkg's lock was held"
wait "$holder"

# Held past the wait.
hold 30 "$scratch/lists/lock"
QUILLERY_APT_WAIT=2 run && fail "with the lock held past the wait, the script succeeded: $(out)"
grep -q "still busy after 2 s" "$scratch/out" || fail "the script did not say why it gave up: $(out)"
kill "$holder"
wait "$holder" 2>/dev/null
holder=

[ "$failures" -eq 0 ] && echo "PASS: install-deps.sh waits for the package manager"
exit $((failures > 0))
