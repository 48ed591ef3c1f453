# Shared by the scripts that run the client on a virtual desktop (scripts/screenshots.sh,
# test/tray/traybenchmark.sh). Source it inside a private D-Bus session with WORK set to a scratch
# folder. Processes started with `track` end when the script ends.

# Temporary files of every program started here go into WORK, which the script removes when it
# succeeds: programs ended by a signal leave theirs behind.
mkdir -p "$WORK/tmp"
export TMPDIR="$WORK/tmp"

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Remembers the last background process, to be ended with the script.
track() {
    pids+=($!)
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tries=$1
    shift
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.1
    done
}

# A Secret Service keyring of its own, unlocked, for the account's app password.
start_keyring() {
    mkdir -p "$WORK/keyring/runtime" && chmod 700 "$WORK/keyring/runtime"
    export XDG_RUNTIME_DIR="$WORK/keyring/runtime"
    HOME="$WORK/keyring" XDG_DATA_HOME="$WORK/keyring/data" \
        gnome-keyring-daemon --unlock --components=secrets <<<"" >/dev/null
}

# A virtual X server on a display of its choosing, and a tray host along its top edge; extra
# arguments go to the tray host. Sets DISPLAY.
start_desktop_with_tray() {
    Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$WORK/display" 2>"$WORK/xvfb.log" &
    track
    wait_for 200 test -s "$WORK/display"
    export DISPLAY=":$(head -n 1 "$WORK/display")"
    trayer --edge top --align right --widthtype request --height 28 --SetDockType true "$@" \
        >"$WORK/trayer.log" 2>&1 &
    track
    wait_for 100 sh -c "xwininfo -root -tree | grep -q '\"panel\": (\"panel\" \"trayer\")'"
}
