#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
# Runs apt-get update only when something has to be installed; works as root and with sudo.
set -euo pipefail

packages=(
    cmake
    g++
    make
    pkg-config
    libuv1-dev
    libgtest-dev
    libicu-dev
    clang-format
    clang-tidy
    clang
    libclang-rt-14-dev
    python3
    qt6-base-dev
    qt6-base-dev-tools
    # The window manager's own properties (an empty title, always-on-top) through Qt's connection.
    libxcb1-dev
    qt6-qpa-plugins
    libgl-dev
    fonts-dejavu-core
    fonts-liberation
    # End-to-end tests: the program on loopback in a private network namespace, curl, headless
    # Chromium, and a second start on a virtual display.
    chromium
    curl
    iproute2
    util-linux
    xvfb
    xdotool
    # A folder's ZIP archive: the CRC-32 of its members, and unzip to test archives with.
    libdeflate-dev
    unzip
    # The system's table of media types, for answers with HTTP headers.
    media-types
    # The window tests: a real window manager, an embedding tray, and reading window properties.
    openbox
    trayer
    x11-utils
    # The tray menu's test: a StatusNotifierItem host (xfce4-panel's status tray) on a session bus
    # of its own, read with gdbus.
    xfce4-panel
    dbus-daemon
    libglib2.0-bin
    # The statistics of the access log: the shared user agent rules, their YAML reader, PCRE2 with
    # its JIT, the window's chart, and the locales the tests write logs in.
    uap-core
    libyaml-cpp-dev
    libpcre2-dev
    qt6-charts-dev
    libqt6opengl6-dev
    locales-all
    # scripts/run.sh: setcap, so the program may bind port 80 without root.
    libcap2-bin
    # The share window's QR code, and reading it back from a screenshot (ImageMagick's import) in
    # the end-to-end test; scripts/screenshot.sh takes its pictures with import too.
    libqrencode-dev
    zbar-tools
    imagemagick
    # scripts/screenshot-dark.sh: a dark desktop theme (qt6ct's colour schemes) for the program.
    qt6ct
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
    exit 1
fi

echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
