#!/usr/bin/env bash
# The long form of the daemon crash sweep: olkd-sim killed with SIGKILL at 100 random
# moments (or KILLS) under 8 writing clients (or WRITERS; their changes are applied in
# batches) and started again on the same state file, once with distribution off and once
# with it on (every change pending, held by the clients' session); after each kill PRAGMA integrity_check must say ok, and after each restart every
# acknowledged change must be present and no refused one. ctest runs a short form of
# the same test (label e2e). Builds the default preset first unless a build folder is
# given; OLKD_CRASH_SEED repeats the moments of an earlier run.
#   scripts/crash_sweep.sh [KILLS [BUILD_DIR [WRITERS]]]
set -euo pipefail
cd "$(dirname "$0")/.."

kills=${1:-100}
build=${2:-build/default}
writers=${3:-8}
if (($# < 2)); then
    cmake --preset default >/dev/null
    cmake --build --preset default --target test_e2e_crash
fi

OLKD_CRASH_KILLS=$kills OLKD_CRASH_CLIENTS=$writers "$build/tests/e2e_crash/test_e2e_crash" \
    --gtest_filter='crash_sweep.*' --gtest_brief=1
