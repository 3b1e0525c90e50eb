# Sourced first by each screenshot script, which sets `picture` (the default output) and
# `targets` (what it builds) before: outside the private network namespace it installs what is
# missing, builds the targets of the `default` preset and runs the script again in the namespace
# with the output's absolute path as its one argument; inside, it sets `output`, brings up the
# loopback and makes a work folder, cleaned up with every process started on exit.
#
#   start_desktop WIDTHxHEIGHT   sets display, xvfb_pid and wm_pid, or exits with the reason
#   copy_app FILE...             sets app to a copy of the application folder with FILE...
#   main_window                  sets window to the program's main window, or exits
#   visit PATH...                fetches each page of port 80, the first once the server answers
#
# The display is an explicit number from :99 to :199 (or QV_DISPLAY_FIRST to QV_DISPLAY_LAST)
# that no lock file or socket in /tmp holds, so a running desktop's display is never touched.
# The script sets program_pid to the program it starts, so the cleanup ends that too.

if [ "${QV_SCREENSHOT_NETNS:-}" != 1 ]; then
    scripts/install-deps.sh
    cmake --preset default >/dev/null
    cmake --build --preset default --target "${targets[@]}"
    output=$(realpath -m "${1:-$picture}")
    mkdir -p "$(dirname "$output")"
    if [ "$(id -u)" -eq 0 ]; then namespace=(unshare -n); else namespace=(unshare -rn); fi
    QV_SCREENSHOT_NETNS=1 exec "${namespace[@]}" "$0" "$output"
fi

output=$1
ip link set lo up
work=$(mktemp -d /tmp/qv.XXXXXX)
xvfb_pid=
wm_pid=
program_pid=
display=
cleanup() {
    for pid in $program_pid $wm_pid $xvfb_pid; do
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid"
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

start_desktop() {
    local size=$1 number
    for number in $(seq "${QV_DISPLAY_FIRST:-99}" "${QV_DISPLAY_LAST:-199}"); do
        [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
        # -noreset: a client connecting while the server resets after its last one left is refused.
        Xvfb ":$number" -screen 0 "${size}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 100); do
            kill -0 "$xvfb_pid" 2>/dev/null || break
            if DISPLAY=":$number" xdotool getdisplaygeometry >/dev/null 2>&1; then
                display=":$number"
                break
            fi
            sleep 0.1
        done
        [ -n "$display" ] && break
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    done
    if [ -z "$display" ]; then
        echo "screenshot: no Xvfb display could be started" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi

    # A real window manager draws the frames and titles; its configuration is the system's default.
    DISPLAY=$display HOME=$work XDG_CONFIG_HOME=$work/config openbox --sm-disable \
        >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 100); do
        kill -0 "$wm_pid" 2>/dev/null || break
        # The current desktop is a property the window manager sets once it manages the screen.
        DISPLAY=$display xdotool get_desktop >/dev/null 2>&1 && break
        sleep 0.1
    done
    if ! DISPLAY=$display xdotool get_desktop >/dev/null 2>&1; then
        echo "screenshot: openbox did not start" >&2
        cat "$work/openbox.log" >&2
        exit 1
    fi
}

# A copy of the application folder (a short path, so the window shows all of it) with the program
# and the given files of the build, and a private runtime directory, which holds the instance
# lock, so an instance running on the desktop does not keep this one from starting.
copy_app() {
    app=$work/Quorvane
    mkdir -p "$app" "$work/runtime"
    chmod 700 "$work/runtime"
    cp build/default/app/quorvane "${@/#/build/default/app/}" "$app/"
}

main_window() {
    window=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible \
        --pid "$program_pid" --name 'Quorvane' | head -n 1) || true
    if [ -z "$window" ]; then
        echo "screenshot: the program showed no window" >&2
        cat "$work/quorvane.log" >&2
        exit 1
    fi
}

visit() {
    for _ in $(seq 100); do
        curl -s --http0.9 --max-time 5 -o /dev/null "http://127.0.0.1$1" && break
        sleep 0.1
    done
    shift
    local page
    for page in "$@"; do
        curl -s --http0.9 --max-time 5 -o /dev/null "http://127.0.0.1$page"
    done
}
