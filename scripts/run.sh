#!/usr/bin/env bash
# Builds the client and starts it. Arguments go to the client (e.g. --help, --confdir DIR).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target holvane
exec "$build/bin/holvane" "$@"
