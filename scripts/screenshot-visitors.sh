#!/usr/bin/env bash
# Takes docs/screenshot-visitors.png: the Visitors window of the real program under Xvfb and
# openbox, over a month of access log written by bench/log_generator, opened with Ctrl+I.
#
#   scripts/screenshot-visitors.sh [OUTPUT.png]
#
# Like scripts/screenshot.sh it runs in a private network namespace and takes an explicit display
# from :99 to :199 (or QV_DISPLAY_FIRST to QV_DISPLAY_LAST) that no lock file or socket holds.
set -euo pipefail
cd "$(dirname "$0")/.."

picture=docs/screenshot-visitors.png
targets=(quorvane log_generator)
source scripts/screenshot-desktop.sh

copy_app index.html
printf '%s\r\n' '[Quorvane Options]' "ServerRoot=$app" Logging=1 Guestbook=1 Counter=1 \
    Minimized=0 TempOffline=0 ActivateOnStart=0 '' >"$app/Quorvane.ini"
# A month of visits, in the locale the window reads them in.
LC_ALL=C.UTF-8 build/default/bench/log_generator "$app" 3 "" 30

start_desktop 1280x960

DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime HOME=$work LC_ALL=C.UTF-8 \
    "$app/quorvane" </dev/null >"$work/quorvane.log" 2>&1 &
program_pid=$!

export DISPLAY=$display
main_window
xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers ctrl+i
# The window named "Visitors", once it shows; xdotool's own name search also matches its owner.
visitors=
for _ in $(seq 100); do
    for candidate in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null); do
        [ "$(xdotool getwindowname "$candidate")" = Visitors ] && visitors=$candidate
    done
    [ -n "$visitors" ] && break
    sleep 0.1
done
if [ -z "$visitors" ]; then
    echo "screenshot: the Visitors window did not show" >&2
    cat "$work/quorvane.log" >&2
    exit 1
fi
# The main window goes to the tray, so nothing of it lies over the one taken.
xdotool windowminimize --sync "$window"
xdotool windowactivate --sync "$visitors"
sleep 1.5
import -frame -window "$visitors" "png:$output"
echo "screenshot: wrote $output"
