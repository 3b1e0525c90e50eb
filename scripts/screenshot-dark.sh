#!/usr/bin/env bash
# Takes docs/screenshot-dark.png: the main window of the real program under a dark desktop theme,
# the Fusion style with qt6ct's "darker" colour scheme, under Xvfb and openbox, serving its sample
# site after a visit, with a note in its status line.
#
#   scripts/screenshot-dark.sh [OUTPUT.png]
#
# Like scripts/screenshot.sh it runs in a private network namespace and takes an explicit display
# from :99 to :199 (or QV_DISPLAY_FIRST to QV_DISPLAY_LAST) that no lock file or socket holds.
set -euo pipefail
cd "$(dirname "$0")/.."

picture=docs/screenshot-dark.png
targets=(quorvane)
source scripts/screenshot-desktop.sh

copy_app index.html addguest.html
printf '%s\r\n' '[Quorvane Options]' "ServerRoot=$app" Logging=1 Guestbook=1 Counter=1 \
    Minimized=0 TempOffline=0 ActivateOnStart=1 Moderate=1 EntryInterval=60 '' >"$app/Quorvane.ini"
# The desktop's theme: qt6ct's dark colours on the Fusion style, as a dark desktop sets them.
mkdir -p "$work/config/qt6ct"
printf '%s\n' '[Appearance]' 'color_scheme_path=/usr/share/qt6ct/colors/darker.conf' \
    'custom_palette=true' 'style=Fusion' >"$work/config/qt6ct/qt6ct.conf"

start_desktop 1024x768

DISPLAY=$display QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME=$work/config \
    XDG_RUNTIME_DIR=$work/runtime HOME=$work "$app/quorvane" </dev/null >"$work/quorvane.log" 2>&1 &
program_pid=$!

export DISPLAY=$display
main_window
# A visit, with a block list whose bad line the status line notes.
printf '%s\r\n' '192.0.2.7' 'bogus line' >"$app/blocked.ini"
visit / /addguest.html
sleep 1
import -frame -window "$window" "png:$output"
echo "screenshot: wrote $output"
