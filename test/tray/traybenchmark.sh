#!/usr/bin/env bash
# Benchmark of the status item (not a test; no time is asserted): a Release build of the client
# with one account whose 2,000 files are synced already, under a virtual X server with a tray host.
# Prints how long the client takes from its start until the tray host holds its status item, and
# its resident memory after 20 seconds idle, each beside its goal. Each start of the client follows
# one of the floor (test/tray/trayfloor.cpp: the application object and a status item with the same
# icon, nothing else), timed alike, so that both meet the same load: the floor is what Qt itself
# costs on this machine before any code of the client runs.
#
#   test/tray/traybenchmark.sh            (RUNS=5 starts; BENCH_BUILD_DIR defaults to build-release)
#
# A build folder that does not exist yet is configured as a Release build; one that exists keeps
# its configuration, and the report names its build type. Every wait has a limit: the script fails
# with a message instead of waiting for ever.
set -euo pipefail

if [ "${1:-}" != "--in-session" ]; then
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    build=${BENCH_BUILD_DIR:-$root/build-release}
    if [ -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" >/dev/null
    else
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    # What the benchmark runs, trayfloor included: it is left out of the default build.
    cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target holvane fakeserver trayfloor >/dev/null
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
    if [ "$build_type" != Release ]; then
        echo "traybenchmark: $build is a ${build_type:-default} build, not a Release build: its figures are not the goals' measure" >&2
    fi
    work=$(mktemp -d "${TMPDIR:-/tmp}/holvane-bench.XXXXXX")
    export ROOT="$root" BUILD="$build" WORK="$work" BUILD_TYPE="${build_type:-default}"
    status=0
    dbus-run-session -- "${BASH_SOURCE[0]}" --in-session || status=$?
    [ $status -eq 0 ] && rm -rf "$work" || echo "traybenchmark: failed; logs are in $work" >&2
    exit $status
fi

bin="$BUILD/bin"
runs=${RUNS:-5}
files=2000
source "$ROOT/scripts/lib/desktop-session.sh"
start_keyring
start_desktop_with_tray

# The server with the account's files.
server_root="$WORK/server"
for ((i = 0; i < files; i++)); do
    dir="$server_root/Folder$((i / 100))"
    [ $((i % 100)) -eq 0 ] && mkdir -p "$dir"
    printf 'file %d\n' "$i" >"$dir/file$i.txt"
done
"$bin/fakeserver" --port 0 --user bench --password bench-app-password --root "$server_root" --quiet >"$WORK/server.log" 2>&1 &
track
wait_for 100 grep -q 'Listening on' "$WORK/server.log"
server_url=$(sed -n 's/^Listening on \(http[^ ]*\)/\1/p' "$WORK/server.log" | head -n 1)

export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" \
    XDG_CACHE_HOME="$WORK/home/.cache" QT_QUICK_CONTROLS_STYLE=Basic
mkdir -p "$HOME"
local_dir="$HOME/Bench"
timeout 300 env QT_QPA_PLATFORM=offscreen "$bin/holvane" --userid bench --apppassword bench-app-password \
    --serverurl "$server_url" --localdirpath "$local_dir" >"$WORK/setup.log" 2>&1 || {
    echo "traybenchmark: the account set-up failed or did not end" >&2
    exit 1
}

# Shown: embedded in the tray host, two levels below the root window (before the host takes it,
# the same window stands at the top of the tree).
icon_shown() { xwininfo -root -tree | grep -qE "^ {8,}0x[0-9a-f]+ \"$1\": \(\"$1\" \"$1\"\) +[1-3][0-9]x[1-3][0-9]\+0\+0"; }
# Waits up to $1 seconds for the status item of the program $2, looking every 5 ms (the start is
# timed by it); fails when it does not show.
wait_for_icon() {
    local deadline=$(($(date +%s%N) + $1 * 1000000000))
    until icon_shown "$2"; do
        if [ "$(date +%s%N)" -ge $deadline ]; then
            echo "traybenchmark: the status item of $2 did not show within $1 s" >&2
            return 1
        fi
        sleep 0.005
    done
}
synced_count() { find "$local_dir" -type f -name 'file*.txt' | wc -l; }
# Whether the process $1 has ended (a child that ended stays a zombie until it is waited for).
process_gone() { [ ! -e "/proc/$1" ] || [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" = Z ]; }
# Asks the client $1 to quit as a later start does; ends it when it has not gone after 30 s.
stop_client() {
    timeout 30 env QT_QPA_PLATFORM=offscreen "$bin/holvane" -q >/dev/null 2>&1 || true
    if ! wait_for 300 process_gone "$1"; then
        echo "traybenchmark: the client did not quit; ending it" >&2
        kill "$1" 2>/dev/null || true
    fi
    wait "$1" 2>/dev/null || true
    wait_for 100 sh -c "! xwininfo -root -tree | grep -q '\"holvane\"'"
}

# First run: the files arrive.
QT_QPA_PLATFORM=xcb "$bin/holvane" >"$WORK/client-first.log" 2>&1 &
client=$!
pids+=($client)
wait_for 3000 sh -c "[ \$(find '$local_dir' -type f -name 'file*.txt' | wc -l) -ge $files ]" || {
    echo "traybenchmark: only $(synced_count) of $files files synced" >&2
    exit 1
}
sleep 2
stop_client "$client"

# Measured starts: from the start of the process until the tray host holds the status item; the
# floor first, then the client.
icon_file="$ROOT/client/theme/colored/state-offline.svg"
load_before=$(cut -d" " -f1-3 /proc/loadavg)
times=()
floor_times=()
for ((run = 1; run <= runs; run++)); do
    start=$(date +%s%N)
    QT_QPA_PLATFORM=xcb "$bin/trayfloor" "$icon_file" >"$WORK/floor-$run.log" 2>&1 &
    floor=$!
    pids+=($floor)
    wait_for_icon 60 trayfloor
    shown=$(date +%s%N)
    floor_times+=($(((shown - start) / 1000000)))
    kill "$floor"
    wait "$floor" 2>/dev/null || true
    wait_for 100 sh -c "! xwininfo -root -tree | grep -q '\"trayfloor\"'"

    start=$(date +%s%N)
    QT_QPA_PLATFORM=xcb "$bin/holvane" >"$WORK/client-$run.log" 2>&1 &
    client=$!
    pids+=($client)
    wait_for_icon 60 holvane
    shown=$(date +%s%N)
    times+=($(((shown - start) / 1000000)))
    [ $run -eq $runs ] || stop_client "$client"
done

# Idle memory of the last client, 20 seconds after its start.
sleep 20
rss_kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$client/status")
synced=$(synced_count)

median_s() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)] / 1000}'; }
echo "Tray benchmark: one account, $synced synced files, $BUILD_TYPE build, ${runs} starts; load $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
printf 'start to status item shown:      %5.3f s  (median; runs: %s ms)   goal: within 0.35 s\n' \
    "$(median_s "${times[@]}")" "${times[*]}"
printf 'floor (Qt and a status item):    %5.3f s  (median; runs: %s ms)\n' \
    "$(median_s "${floor_times[@]}")" "${floor_times[*]}"
printf 'resident memory after 20 s idle: %5.1f MiB                               goal: under 80 MiB\n' \
    "$(awk -v kib="$rss_kib" 'BEGIN {print kib / 1024}')"
