#!/usr/bin/env bash
# Builds the client as a user runs it (optimised, with debug information) and starts it.
# Arguments go to the client (e.g. --help, --confdir DIR). The build lives in build-release/ (or
# BUILD_DIR), apart from the test build in build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target holvane
exec "$build/bin/holvane" "$@"
