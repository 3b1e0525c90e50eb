# Sourced by the screenshot scripts, inside their private network namespace: a work folder, a
# virtual display with openbox on it, and the cleanup of every process started.
#
#   start_desktop WIDTHxHEIGHT   sets display, xvfb_pid and wm_pid, or exits with the reason
#
# The display is an explicit number from :99 to :199 (or QV_DISPLAY_FIRST to QV_DISPLAY_LAST)
# that no lock file or socket in /tmp holds, so a running desktop's display is never touched.
# The script sets program_pid to the program it starts, so the cleanup ends that too.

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
        Xvfb ":$number" -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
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
