#!/usr/bin/env bash
# Runs the unit tests of the default build under valgrind memcheck and fails on any
# error or definite or possible leak (scripts/valgrind.supp lists the reports that are
# not counted). Builds the default preset first; another build folder may be given.
#   scripts/valgrind.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
if (($# == 0)); then
    cmake --preset default >/dev/null
    cmake --build --preset default
fi

logs=$build/Testing/Temporary
rm -f "$logs"/MemoryChecker.*.log
status=0
ctest --test-dir "$build" -L unit -j8 --timeout 900 -T memcheck \
    --overwrite MemoryCheckCommand="$(command -v valgrind)" \
    --overwrite "MemoryCheckCommandOptions=--error-exitcode=1 --leak-check=full --num-callers=40" \
    --overwrite MemoryCheckSuppressionFile="$PWD/scripts/valgrind.supp" >"$logs/valgrind.out" 2>&1 ||
    status=$?
grep -E '^ *[0-9]+% tests passed|tests failed' "$logs/valgrind.out" || true

# ctest does not fail a test on valgrind's findings; each test's log holds them (a forked
# child adds its own summary to its parent's log).
mapfile -t dirty < <(grep -l 'ERROR SUMMARY: [1-9]' "$logs"/MemoryChecker.*.log || true)
runs=$(find "$logs" -name 'MemoryChecker.*.log' | wc -l)
errors=$(cat "$logs"/MemoryChecker.*.log | sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' |
         awk '{ n += $1 } END { print n + 0 }')
echo "valgrind: $runs tests run, $errors errors in ${#dirty[@]} of them"
for log in "${dirty[@]}"; do
    echo "== $log"
    grep -m1 'Command:' "$log"
    grep -E '^==[0-9]+== ' "$log" | grep -v -E 'Memcheck|Copyright|Using Valgrind|Parent PID' | head -60
done
if ((status != 0)); then
    grep -A30 'The following tests FAILED' "$logs/valgrind.out" >&2 || true
fi
if ((status != 0 || ${#dirty[@]} > 0)); then
    exit 1
fi
