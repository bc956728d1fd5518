# shellcheck shell=bash
# Sourced by the demos, from the tree's top: builds olkd-role and olkd-sim in the default
# build, or the build folder OLKD_BUILD_DIR names, and sets olkd_role and olkd_sim to them.
build=$(realpath -m "${OLKD_BUILD_DIR:-build/default}")
echo "== building olkd-role and olkd-sim in $build"
[[ -f $build/CMakeCache.txt ]] || cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j8 --target olkd-role olkd-sim >/dev/null
# shellcheck disable=SC2034 # used by the script that sources this one
olkd_role=$build/cli/olkd-role
# shellcheck disable=SC2034
olkd_sim=$build/daemon/olkd-sim
