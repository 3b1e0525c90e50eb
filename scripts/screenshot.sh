#!/usr/bin/env bash
# Takes docs/screenshot.png: the window of the real program under Xvfb and the openbox window
# manager, serving its sample site on port 80 of a private network namespace, after a browser-like
# visit to two of its pages; then, beside it, the About box (screenshot-about.png) and the
# directory chooser (screenshot-chooser.png), each with its window manager's frame; and the
# guestbook window's held entries (screenshot-guestbook.png) and block list
# (screenshot-security.png), with the Active Objects tab (screenshot-active-objects.png).
#
#   scripts/screenshot.sh [OUTPUT.png]
#
# Installs what is missing (Xvfb, openbox, xdotool, ImageMagick, curl) and builds the program of
# the `default` preset first. The display is an explicit number from :99 to :199 (or from
# QV_DISPLAY_FIRST to QV_DISPLAY_LAST) that no lock file or socket in /tmp holds, so a running
# desktop's display is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

picture=docs/screenshot.png
targets=(quorvane)
source scripts/screenshot-desktop.sh
about_output=${output%.png}-about.png
chooser_output=${output%.png}-chooser.png

# The application folder, shown rather than minimized and serving its own sample site.
copy_app index.html addguest.html
# Two subdirectories, so the chooser shows the rows of parents and of subdirectories, and the
# folder that uploads go to.
mkdir "$app/images" "$app/pages" "$app/uploads"
printf '%s\r\n' '[Quorvane Options]' "ServerRoot=$app" Logging=1 Guestbook=1 Counter=1 \
    Minimized=0 TempOffline=0 ActivateOnStart=1 Moderate=1 EntryInterval=60 \
    "UploadFolder=$app/uploads" '' >"$app/Quorvane.ini"
# Entries waiting for approval and one published.
entry() {
    printf '<b><u>Name:</u></b>&nbsp;&nbsp;%s&nbsp;&nbsp;&nbsp;<b><u>E-Mail:</u></b>&nbsp;&nbsp;' "$1"
    printf '<a href=mailto:%s>%s</a><br><br><b><u>Comment:</u></b><br>%s<br><br><br><br>\r\n' \
        "$2" "$2" "$3"
}
{ entry 'Ann Lee' ann@example.org 'A lovely site!'; entry 'Bob' bob@example.org 'See you.'; } \
    >"$app/guestbook-held.ini"
entry 'Carla' carla@example.org 'First!' >"$app/guestbook.ini"

start_desktop 1024x768

DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime HOME=$work \
    "$app/quorvane" </dev/null >"$work/quorvane.log" 2>&1 &
program_pid=$!

main_window
# Measured before the first visit, whose notices of the block list's bad lines add a status line.
menu_height=$(($(DISPLAY=$display xdotool getwindowgeometry "$window" |
    sed -n 's/.*Geometry: [0-9]*x//p') - 294))
visit / /addguest.html
sleep 1

export DISPLAY=$display
import -frame -window "$window" "png:$output"
echo "screenshot: wrote $output"

# Clicks at a point of a window's client area and waits for the click to be handled.
click() {
    xdotool mousemove --sync --window "$1" "$2" "$3" click 1
    sleep 0.5
}

# The window of the program that is visible and has the given size, once it shows.
window_sized() {
    for _ in $(seq 100); do
        for candidate in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null); do
            if xdotool getwindowgeometry "$candidate" | grep -q "Geometry: $1\$"; then
                echo "$candidate"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# The client area lies below the menu bar, which is what the window has above its 294 pixels.
menu_height=${menu_height:-$(($(xdotool getwindowgeometry "$window" |
    sed -n 's/.*Geometry: [0-9]*x//p') - 294))}

# The "Access" tab, at about (246, 10) of the client area, with "Answer with HTTP headers" (at
# (50, 130)) checked so the listing and upload boxes show usable; then with listings (at (50, 148)),
# their ZIP download (at (50, 166)) and uploads (at (42, 188)) on as well. All are put back
# afterwards.
access_output=${output%.png}-access.png
click "$window" 246 $((menu_height + 10))
click "$window" 50 $((menu_height + 130))
import -frame -window "$window" "png:$access_output"
echo "screenshot: wrote $access_output"
upload_points=("50 148" "50 166" "42 188")
for point in "${upload_points[@]}"; do
    read -r x y <<<"$point"
    click "$window" "$x" $((menu_height + y))
done
import -frame -window "$window" "png:${output%.png}-access-upload.png"
echo "screenshot: wrote ${output%.png}-access-upload.png"
for point in "42 188" "50 166" "50 148" "50 130"; do
    read -r x y <<<"$point"
    click "$window" "$x" $((menu_height + y))
done
click "$window" 20 $((menu_height + 10))

# Help > About, by the menu's keys; its OK is at (112, 64), 81 x 25 pixels.
xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers alt+h
sleep 0.5
xdotool key a
about=$(window_sized 200x100) || { echo "screenshot: the About box did not show" >&2; exit 1; }
sleep 0.5
import -frame -window "$about" "png:$about_output"
echo "screenshot: wrote $about_output"
click "$about" 152 76

# The Active Objects tab, then File > Guestbook..., its held entries and its Security tab with a
# block list that has a rule of each kind; it is written only now, so the main window's picture
# above shows none of its notices.
printf '%s\r\n' '# spam run of May' '192.0.2.7' '10.0.0.0/8   # whole range' '127.0.0.0/8' \
    'bogus line' >"$app/blocked.ini"
xdotool windowactivate --sync "$window"
sleep 0.5
click "$window" 105 $((menu_height + 12))
import -frame -window "$window" "png:${output%.png}-active-objects.png"
echo "screenshot: wrote ${output%.png}-active-objects.png"
xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers alt+f
sleep 0.5
xdotool key g
guestbook=$(window_sized 440x344) || { echo "screenshot: no guestbook window" >&2; exit 1; }
# Beside the main window, so neither hides the other.
xdotool windowmove --sync "$guestbook" 20 20
xdotool windowmove --sync "$window" 500 20
sleep 0.5
import -frame -window "$guestbook" "png:${output%.png}-guestbook.png"
echo "screenshot: wrote ${output%.png}-guestbook.png"
xdotool key --clearmodifiers ctrl+Tab ctrl+Tab
sleep 0.5
click "$guestbook" 40 73
import -frame -window "$guestbook" "png:${output%.png}-security.png"
echo "screenshot: wrote ${output%.png}-security.png"
click "$guestbook" 391 320
click "$window" 30 $((menu_height + 12))

# The directory button "..." is at (216, 81) of the client area.
click "$window" 216 $((menu_height + 81))
chooser=$(xdotool search --all --sync --onlyvisible --pid "$program_pid" --name '^Choose Directory$' |
    head -n 1) || true
if [ -z "$chooser" ]; then
    echo "screenshot: the directory chooser did not show" >&2
    exit 1
fi
sleep 0.5
import -frame -window "$chooser" "png:$chooser_output"
echo "screenshot: wrote $chooser_output"
