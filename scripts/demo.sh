#!/usr/bin/env bash
# The whole system in one command: builds what is missing, starts the stand-in daemon
# olkd-sim on a temporary socket and state file, applies the sample configuration of
# examples/ through olkd-role, shows it, distributes and commits a change, and stops
# the daemon. Nothing outside the temporary folder is changed.
set -euo pipefail
cd "$(dirname "$0")/.."

# The packages the build needs, installed as scripts/test.sh installs them.
if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null ||
   ! pkg-config --exists sqlite3 2>/dev/null || [[ ! -e /usr/include/gtest/gtest.h ]]; then
    scripts/test.sh --packages-only
fi

# olkd-role and olkd-sim built (the default build, or the folder OLKD_BUILD_DIR names).
source scripts/demo-build.sh

tmp=$(mktemp -d "${TMPDIR:-/tmp}/olkd-demo.XXXXXX")
daemon_pid=
cleanup() {
    if [[ -n $daemon_pid ]] && kill -0 "$daemon_pid" 2>/dev/null; then
        kill -TERM "$daemon_pid"
        wait "$daemon_pid" || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

export OLKD_SOCKET=$tmp/run/olkd.sock
echo "== starting olkd-sim on $OLKD_SOCKET"
# It writes READY=1 to the FIFO once it serves; the FIFO ends empty if it stops first.
mkfifo "$tmp/ready"
"$olkd_sim" --socket "$OLKD_SOCKET" --state "$tmp/roles.db" --ready-fd 3 \
    3>"$tmp/ready" 2>"$tmp/olkd-sim.log" &
daemon_pid=$!
if ! read -r ready <"$tmp/ready" || [[ $ready != READY=1 ]]; then
    cat "$tmp/olkd-sim.log" >&2
    echo "olkd-sim did not start" >&2
    exit 1
fi

# Shows a command, then runs it.
run() {
    echo
    echo "\$ olkd-role $*"
    "$olkd_role" "$@"
}

run -f examples/roles.conf
run show
run distribution on
run rule add netops 50 permit command-group show vlan
run vsans add storage-admin 30-39
run show --pending storage-admin
run show storage-admin
run commit
run show storage-admin
run distribution off
echo
echo "\$ olkd-role role delete auditor      # refused: a predefined role"
"$olkd_role" role delete auditor || echo "(exit status $?)"

kill -TERM "$daemon_pid"
wait "$daemon_pid"
daemon_pid=
echo
echo "== olkd-sim stopped; what it logged:"
cat "$tmp/olkd-sim.log"
