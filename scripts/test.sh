#!/usr/bin/env bash
# Configures, builds and runs every test.
# Each test program runs offscreen in a temporary HOME of its own, with a private D-Bus session and an
# unlocked Secret Service keyring of its own (test/support/isolated.sh). Extra arguments go to ctest
# (e.g. -R testcommon).
#
# Environment: BUILD_DIR (default build/), BUILD_TYPE (default Debug), JOBS (default: all cores),
# CMAKE_OPTIONS (more cache settings, e.g. "-DVYN_SANITIZE=ON").
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
read -ra options <<<"${CMAKE_OPTIONS:-}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Debug}" "${options[@]}" >/dev/null
cmake --build "$build" --parallel "$jobs"

cd "$build"
exec ctest --output-on-failure --parallel "$jobs" "$@"
