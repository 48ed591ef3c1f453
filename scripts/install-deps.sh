#!/usr/bin/env bash
# Installs every Debian package the client needs to build, run and test.
# This is the one list of dependencies; it is safe to run again and fast when all is present.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache mold pkg-config git
    qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
    qt6-declarative-dev qt6-declarative-dev-tools
    qt6-svg-dev qt6-websockets-dev qt6-tools-dev qt6-tools-dev-tools qt6-multimedia-dev
    qt6-l10n-tools
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
    qml6-module-qtquick-dialogs qml6-module-qtqml-models qml6-module-qtquick-shapes
    qml6-module-qtqml qml6-module-qtqml-models
    qml6-module-qt5compat-graphicaleffects qml6-module-qtwebsockets
    qtkeychain-qt6-dev libquazip1-qt6-dev
    libssl-dev libsqlite3-dev zlib1g-dev libxcb1-dev libcurl4-openssl-dev libnghttp2-dev
    dbus dbus-x11 gnome-keyring libsecret-tools
    xvfb xauth x11-utils trayer xdotool shared-mime-info desktop-file-utils xdg-utils curl dunst
    fonts-noto-color-emoji
    python3
    clang libclang-rt-14-dev
    libnautilus-extension-dev libcbor-dev nautilus
    apache2 apache2-utils
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
