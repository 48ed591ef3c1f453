#!/usr/bin/env bash
# Runs one test program in a fresh HOME and fresh XDG directories, removed afterwards,
# so that no test sees the settings, keychain files or caches of another.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/holvane-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/state" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$tmp/config"
export XDG_DATA_HOME="$tmp/data"
export XDG_CACHE_HOME="$tmp/cache"
export XDG_STATE_HOME="$tmp/state"
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
    export XDG_RUNTIME_DIR="$tmp/runtime"
fi
export TMPDIR="$tmp"
"$@"
