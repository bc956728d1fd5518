#!/usr/bin/env bash
# Sets up what is missing on a fresh Debian machine (when run as root), then builds and
# runs every test: the default build, the sanitizer (ASan + UBSan) build and the 32-bit
# big-endian PowerPC build under the emulator; then the thread sanitizer over the tests
# that run several threads, and valgrind over the unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages the build and the tests need (scdoc makes the manual pages, man-db
# renders them in their test, bash-completion is what olkd-role's completion plugs into,
# systemd brings systemd-analyze, which verifies the units, and systemd-socket-activate,
# which passes olkd-sim its socket in the tests of socket activation; procps has the
# /bin/kill that olkd-sim.service reloads with; libcurl, nlohmann-json and etcd are
# the fabric's link to etcd and the clusters its tests start, openssl makes their
# certificates, libssl-dev's libcrypto makes the digests of session ids).
packages=(cmake g++ make googletest libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev sqlite3 pkg-config g++-powerpc-linux-gnu qemu-user
          clang libclang-rt-14-dev valgrind abigail-tools scdoc man-db bash-completion
          systemd procps libcurl4-openssl-dev nlohmann-json3-dev etcd-server etcd-client
          openssl libssl-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    if [[ $(id -u) -eq 0 ]]; then
        echo "== installing: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    else
        echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
fi
# scripts/demo.sh asks for the packages only.
[[ ${1:-} == --packages-only ]] && exit 0

# ppc: the 32-bit big-endian target, its tests run under qemu-ppc.
for preset in default asan ppc; do
    start=$SECONDS
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    echo "== $preset tests"
    ctest --preset "$preset"
    echo "== $preset done in $((SECONDS - start)) s"
done

# tsan: the tests labelled tsan (calls on several threads at once, olkd-sim serving
# several clients) under the thread sanitizer. Reports go to files, so that one from a
# process a test starts (olkd-sim) fails the stage as well; no report is allowed.
start=$SECONDS
echo "== tsan build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
echo "== tsan tests"
reports=build/tsan/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
# The thread sanitizer of clang 14 finds no room for its shadow memory when mmap
# addresses are randomised with more than 28 bits: then run without randomisation.
launch=()
if (($(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0) > 28)); then
    launch=(setarch "$(uname -m)" -R)
fi
status=0
TSAN_OPTIONS="halt_on_error=1 log_path=$PWD/$reports/report" \
    "${launch[@]}" ctest --preset tsan -L tsan || status=$?
if compgen -G "$reports/report*" >/dev/null; then
    cat "$reports"/report*
    echo "thread sanitizer reports above" >&2
    status=1
fi
((status == 0)) || exit "$status"
echo "== tsan done in $((SECONDS - start)) s"

# valgrind: memcheck over the unit tests of the default build.
start=$SECONDS
echo "== valgrind"
scripts/valgrind.sh build/default
echo "== valgrind done in $((SECONDS - start)) s"
