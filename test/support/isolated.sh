#!/usr/bin/env bash
# Runs one test program in a fresh HOME and fresh XDG directories, removed afterwards,
# so that no test sees the settings, keychain files or caches of another.
# Where D-Bus and gnome-keyring are installed, the program also gets a session bus and an unlocked
# Secret Service keyring of its own: keychain entries written by one test program (or by an
# earlier run of the same one) are never seen by another, and a developer's keyring is never touched.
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
export TMPDIR="$tmp"

if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    # The keyring's control socket lives in the runtime directory: one per program.
    export XDG_RUNTIME_DIR="$tmp/runtime"
    # The bus daemon's own complaints (it cannot raise its file limit as root in a container) are
    # dropped; the test program writes to the real stderr, kept on descriptor 3 meanwhile.
    dbus-run-session -- bash -c '
        exec 2>&3 3>&-
        gnome-keyring-daemon --unlock --components=secrets <<<"" >/dev/null
        # On a busy machine the daemon may still be setting up its login collection: wait for it,
        # so that the first keychain job of the test does not race the keyring being created.
        for _ in $(seq 100); do
            dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
                org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q "collection/login" && break
            sleep 0.1
        done
        exec "$@"
    ' holvane-test "$@" 3>&2 2>/dev/null
    exit $?
fi

if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
    export XDG_RUNTIME_DIR="$tmp/runtime"
fi
"$@"
