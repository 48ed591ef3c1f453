#!/usr/bin/env bash
# Pictures of the client, for looking at it (a tool, not a test): starts a virtual X server with a
# tray host, the local test server with a demo account and a synced folder, then the client, and
# writes a PNG of the status item and of each window that exists into OUT_DIR.
#
#   scripts/screenshots.sh OUT_DIR
#
# With SHOTS_ONLY=REGEX set, only the gallery pictures whose file names match REGEX are taken,
# without the running client (for looking at one window again after a change).
#
# Needs the packages of scripts/install-deps.sh (Xvfb, trayer, xdotool, the keyring, Nautilus), and
# for the file manager's pictures the right to make a mount namespace (root, as in CI). Everything
# runs inside a private D-Bus session with a keyring of its own, as the tests do.
set -euo pipefail

if [ "${1:-}" != "--in-session" ]; then
    if [ $# -ne 1 ]; then
        echo "usage: $0 OUT_DIR" >&2
        exit 2
    fi
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    build=${BUILD_DIR:-$root/build}
    mkdir -p "$1"
    out=$(cd "$1" && pwd)
    cmake -S "$root" -B "$build" -G Ninja >/dev/null
    cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target holvane fakeserver screengrab traywindowgallery settingsgallery accountpagegallery dialogsgallery testwizard testfiledetails >/dev/null
    # the file manager's extension, where its headers are installed
    cmake --build "$build" --target holvane-nautilus >/dev/null 2>&1 || true
    work=$(mktemp -d "${TMPDIR:-/tmp}/holvane-shots.XXXXXX")
    export ROOT="$root" BUILD="$build" OUT="$out" WORK="$work"
    status=0
    dbus-run-session -- "${BASH_SOURCE[0]}" --in-session || status=$?
    if [ $status -eq 0 ]; then
        rm -rf "$work"
    else
        echo "screenshots: failed; logs are in $work" >&2
    fi
    exit $status
fi

# --- inside the private session -------------------------------------------------------------------

bin="$BUILD/bin"
source "$ROOT/scripts/lib/desktop-session.sh"
start_keyring
start_desktop_with_tray --transparent false --tint 0x2b2d30 --expand false

if [ -z "${SHOTS_ONLY:-}" ]; then
# The test server with some files for the demo account.
server_root="$WORK/server"
mkdir -p "$server_root/Documents" "$server_root/Photos"
printf 'Agenda for Monday\n' >"$server_root/Documents/Agenda.txt"
printf 'Budget 2024\n' >"$server_root/Documents/Budget.csv"
printf 'not really a picture\n' >"$server_root/Photos/Harbour.jpg"
"$bin/fakeserver" --port 0 --user demo --password demo-app-password --root "$server_root" --activities 12 --quiet \
    >"$WORK/server.log" 2>&1 &
track
wait_for 100 grep -q 'Listening on' "$WORK/server.log"
server_url=$(sed -n 's/^Listening on \(http[^ ]*\)/\1/p' "$WORK/server.log" | head -n 1)

# The client's own home, an account on the test server and its synced folder.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" \
    XDG_CACHE_HOME="$WORK/home/.cache" QT_QUICK_CONTROLS_STYLE=Basic
mkdir -p "$HOME"
# The bridge's sockets have long names, and a socket's path may hold 107 bytes at most: the client,
# its broker and the file manager use a runtime folder with a short path.
XDG_RUNTIME_DIR=$(mktemp -d /tmp/hvrun.XXXXXX)
export XDG_RUNTIME_DIR
trap 'cleanup; rm -rf "$XDG_RUNTIME_DIR"' EXIT
QT_QPA_PLATFORM=offscreen "$bin/holvane" --userid demo --apppassword demo-app-password --serverurl "$server_url" \
    --localdirpath "$HOME/Demo" >"$WORK/setup.log" 2>&1

QT_QPA_PLATFORM=xcb "$bin/holvane" >"$WORK/client.log" 2>&1 &
track

# The status item, once the tray host holds it (two levels below the root window; before that the
# same window stands at the top of the tree) and the first sync is done.
icon_line() { xwininfo -root -tree | grep -E '^ {8,}0x[0-9a-f]+ "Holvane": \("holvane" "holvane"\) +2[0-9]x2[0-9]\+0\+0' | head -n 1; }
wait_for 200 sh -c "xwininfo -root -tree | grep -qE '^ {8,}0x[0-9a-f]+ \"Holvane\": \(\"holvane\" \"holvane\"\) +2[0-9]x2[0-9]\+0\+0'"
wait_for 300 test -f "$HOME/Demo/Documents/Agenda.txt"
sleep 2
line=$(icon_line)
icon_id=$(echo "$line" | awk '{print $1}')
read -r icon_x icon_y <<<"$(echo "$line" | awk '{print $NF}' | tr '+' ' ')"
"$bin/screengrab" --rect "$((1280 - 240)),0,240,28" "$OUT/status-item.png"

# The popup: a click on the status item.
xdotool mousemove "$((icon_x + 10))" "$((icon_y + 10))" click 1
popup_line() { xwininfo -root -tree | grep -E '^ +0x[0-9a-f]+ "Holvane": \("holvane" "holvane"\) +300x[0-9]+' | head -n 1; }
wait_for 50 sh -c "xwininfo -root -tree | grep -qE '\"Holvane\": \(\"holvane\" \"holvane\"\) +300x[0-9]+'"
sleep 1
popup_id=$(popup_line | awk '{print $1}')
"$bin/screengrab" --window "$popup_id" "$OUT/tray-popup.png"
"$bin/screengrab" --rect "$((1280 - 420)),0,420,260" "$OUT/tray-popup-under-status-item.png"

# The activities window: a click on the account's row, the popup's first.
read -r popup_x popup_y <<<"$(popup_line | awk '{print $NF}' | tr '+' ' ')"
xdotool mousemove "$((popup_x + 150))" "$((popup_y + 24))" click 1
activities_line() { xwininfo -root -tree | grep -E '^ +0x[0-9a-f]+ .*\)  680x700\+' | head -n 1; }
if wait_for 50 sh -c "xwininfo -root -tree | grep -qE '\)  680x700\+'"; then
    sleep 2
    activities_id=$(activities_line | awk '{print $1}')
    "$bin/screengrab" --window "$activities_id" "$OUT/activities-demo-account.png"
    # Closed again (the Cancel key), so that it covers none of the windows below.
    { xdotool windowfocus "$activities_id" && xdotool key Escape; } 2>/dev/null || true
else
    echo "screenshots: the activities window did not come up" >&2
fi
echo "status item $icon_id, popup $popup_id" >"$WORK/windows.txt"

# The file manager with our extension, reaching the running client through the bridge: the synced
# folder's badges, then the extension's context menu on a file. Nautilus loads extensions from its
# installed folder only; a mount namespace of its own shows it ours there, the system untouched.
nautilus_shots() {
    local module="$BUILD/lib/libholvane-nautilus.so" extensions window x y
    extensions=$(pkg-config --variable=extensiondir libnautilus-extension-4 2>/dev/null || true)
    if ! command -v nautilus >/dev/null || [ ! -f "$module" ] || [ -z "$extensions" ]; then
        echo "screenshots: Nautilus or the extension is missing; no file manager pictures" >&2
        return 0
    fi
    mkdir -p "$WORK/nautilus-extensions" "$XDG_CONFIG_HOME/gtk-4.0"
    cp "$module" "$WORK/nautilus-extensions/"
    # Without a compositor a popover's shadow and rounded corners would be drawn black.
    printf 'popover.background > contents { box-shadow: none; border-radius: 0; }\n' >"$XDG_CONFIG_HOME/gtk-4.0/gtk.css"
    # an excluded file has a badge of its own
    printf 'thumbnails\n' >"$HOME/Demo/Documents/Thumbs.db"
    GSK_RENDERER=cairo GTK_A11Y=none unshare --mount sh -c 'mount --bind "$1" "$2" && exec nautilus --new-window "$3"' sh \
        "$WORK/nautilus-extensions" "$extensions" "$HOME/Demo/Documents" >"$WORK/nautilus.log" 2>&1 &
    track
    if ! wait_for 300 sh -c 'xdotool search --onlyvisible --class org.gnome.Nautilus'; then
        echo "screenshots: Nautilus did not come up" >&2
        return 0
    fi
    window=$(xdotool search --onlyvisible --class org.gnome.Nautilus | head -n 1)
    xdotool windowsize "$window" 900 560 windowmove "$window" 40 60
    # the badges arrive once the extension has reached the client and asked for each file
    sleep 5
    "$bin/screengrab" --window "$window" "$OUT/nautilus-badges.png"

    # the context menu of the first file (the grid's first cell), then the extension's submenu in it:
    # the entry above the last one, opened with the arrow keys
    read -r x y <<<"$(xdotool getwindowgeometry "$window" | sed -n 's/ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')"
    xdotool mousemove "$((x + 300))" "$((y + 130))" click 3
    sleep 2
    "$bin/screengrab" --rect "$x,$y,900,560" "$OUT/nautilus-context-menu.png"
    xdotool key --delay 300 Up Up Right
    sleep 2
    "$bin/screengrab" --rect "$x,$y,900,560" "$OUT/nautilus-extension-menu.png"
    xdotool key Escape
}
nautilus_shots
fi

# shot PROGRAM MODE HOME GRAB FILE WHAT: starts the gallery PROGRAM in MODE, in the home HOME of its
# own, waits for its "READY <target>" line and takes a picture of the target as FILE; GRAB is
# --window (the target is a window id) or --rect (x,y,w,h: for popups made of several windows).
shot() {
    local program=$1 mode=$2 home=$3 grab=$4 file=$5 what=$6 gallery_pid ready target
    if [ -n "${SHOTS_ONLY:-}" ] && ! [[ $file =~ $SHOTS_ONLY ]]; then
        return 0
    fi
    mkdir -p "$home"
    coproc GALLERY { HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" QT_QPA_PLATFORM=xcb exec "$bin/$program" "$mode" 2>"$home.log"; }
    gallery_pid=$GALLERY_PID
    ready=""
    read -r -t 30 ready target <&"${GALLERY[0]}" || true
    if [ "$ready" = READY ]; then
        "$bin/screengrab" "$grab" "$target" "$OUT/$file"
    else
        echo "screenshots: $what did not come up" >&2
    fi
    kill "$gallery_pid" 2>/dev/null || true
    wait "$gallery_pid" 2>/dev/null || true
}

# gallery PROGRAM NAME_PREFIX LABEL WINDOW...: a picture of each WINDOW of the gallery PROGRAM as
# NAME_PREFIX<window>.png.
gallery() {
    local program=$1 prefix=$2 label=$3 window
    shift 3
    for window in "$@"; do
        shot "$program" "$window" "$WORK/${prefix:-gallery-}$window" --window "$prefix$window.png" \
            "the $label$window window"
    done
}

# Windows that need content the demo account does not have: one at a time, with samples.
gallery traywindowgallery "" "" editlocally tokendiscovery resolveconflicts conflict activities activitiesempty activitieslater call userstatus \
    userstatusemoji search searchnothing assistant fileactions governancelabels filedetails

# The tray popup with two accounts and the first one's side panel open, then the same with the
# side panel's server apps submenu open.
shot traywindowgallery popup "$WORK/gallery-popup" --rect tray-popup-two-accounts.png "the tray popup with two accounts"
shot traywindowgallery apps "$WORK/gallery-apps" --rect tray-popup-apps.png "the apps submenu"
shot traywindowgallery popuplong "$WORK/gallery-popuplong" --rect tray-popup-long-names.png "the tray popup with long names"
shot traywindowgallery popupsignedout "$WORK/gallery-popupsignedout" --rect tray-popup-signed-out.png \
    "the tray popup with a signed-out account"

# The settings window on each of its pages, and the dialogs it opens, with a sample account.
gallery settingsgallery settings- "settings " account accountlong accountoffline general advanced info ignorelist legalnotice logsettings

# The account page with a listed folder tree, and the dialogs it opens.
gallery accountpagegallery accountpage- "account page " page fileproviderpage reconciliation connection addfolderlocal addfolder addfolderselective selectivesync \
    newfolder

# The dialogs about one file (a name not allowed here or on the server, a case clash, a failed
# download of a virtual file) or a connection (an untrusted certificate, a proxy that asks).
gallery dialogsgallery dialog- "dialog " invalidname invalidnameserver caseclash downloaderror sslerror proxyauth

# drawn_by_test NAME FILE VARIABLE CLASS PROGRAM FUNCTION WHAT: pictures drawn by a window test as it
# goes (offscreen, in the home NAME of its own), which writes them into the directory in VARIABLE;
# FILE is one of them, for SHOTS_ONLY.
drawn_by_test() {
    local name=$1 file=$2 variable=$3 class=$4 program=$5 function=$6 what=$7 home="$WORK/$1"
    if [ -n "${SHOTS_ONLY:-}" ] && ! [[ $file =~ $SHOTS_ONLY ]]; then
        return 0
    fi
    mkdir -p "$home"
    if ! env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
        QT_QPA_PLATFORM=offscreen "$variable=$OUT" VYN_TEST_CLASS="$class" "$bin/$program" "$function" >"$WORK/$name.log" 2>&1; then
        echo "screenshots: $what not drawn" >&2
    fi
}

# The account wizard's pages (server address, browser login, sync options, a folder that cannot be
# written), drawn by its window test as it goes through them against the test server.
drawn_by_test wizard wizard-server.png VYN_WIZARD_SCREENSHOTS TestAccountWizardWindow testwizard pagesFollowTheSteps \
    "the account wizard's pages were"

# The sharing tab with a link share and a user share, and the settings page of each, drawn by its
# window test against the test server.
drawn_by_test sharing sharing-tab.png VYN_SHARING_SCREENSHOTS TestShareView testfiledetails listsALinkShareAndAUserShare \
    "the sharing tab was"

ls "$OUT"
