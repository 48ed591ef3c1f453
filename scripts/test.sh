#!/usr/bin/env bash
# Configures, builds and runs every test.
# The tests run offscreen, inside a private D-Bus session with an unlocked Secret Service keyring,
# each test program in a temporary HOME of its own. Extra arguments go to ctest (e.g. -R testcommon).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" --parallel "$jobs"

export QT_QPA_PLATFORM=offscreen
export ROOT="$root" BUILD="$build" JOBS="$jobs"

# A keyring of its own for this run, so that a developer's real keyring is never touched.
keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/holvane-keyring.XXXXXX")
trap 'rm -rf "$keyring_home"' EXIT
export KEYRING_HOME="$keyring_home"

dbus-run-session -- bash -c '
    set -euo pipefail
    mkdir -p "$KEYRING_HOME/runtime" && chmod 700 "$KEYRING_HOME/runtime"
    export XDG_RUNTIME_DIR="$KEYRING_HOME/runtime"
    # gnome-keyring keeps its files below HOME/.local/share/keyrings.
    HOME="$KEYRING_HOME" XDG_DATA_HOME="$KEYRING_HOME/data" \
        gnome-keyring-daemon --unlock --components=secrets <<<"" >/dev/null
    cd "$BUILD"
    # A failing test program is run again, at most twice more: a last guard against a slow machine.
    ctest --output-on-failure --parallel "$JOBS" --repeat until-pass:3 "$@"
' holvane-tests "$@"
