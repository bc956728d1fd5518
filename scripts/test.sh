#!/usr/bin/env bash
# Sets up what is missing on a fresh Debian machine (when run as root), then builds and
# runs every test: the default build, the sanitizer (ASan + UBSan) build and the 32-bit
# big-endian PowerPC build under the emulator.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages the build and the tests need.
packages=(cmake g++ make googletest libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev sqlite3 pkg-config g++-powerpc-linux-gnu qemu-user)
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
