#!/usr/bin/env bash
# Kills qv-serve with SIGKILL in the middle of a stream of counted requests, many times over, and
# checks each time that "counter.ini" still holds a whole number in its store form.
#   bench/kill9_counter.sh [ROUNDS] [QV_SERVE]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-300}"
qv_serve="${2:-build/default/tools/qv-serve}"
[ -x "$qv_serve" ] || { echo "no $qv_serve: build the default preset first" >&2; exit 2; }

work=$(mktemp -d)
server_pid=""
client_pid=""
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill -9 "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root" "$work/app"
printf 'Visits:$counter' > "$work/root/index.html"

# Sends counted requests to the port in $1 until killed, each on a fresh connection.
client() {
    python3 - "$1" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
deadline = time.time() + 5
while time.time() < deadline:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=1)
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        while s.recv(4096):
            pass
        s.close()
    except OSError:
        time.sleep(0.001)
PY
}

bad=0
counted=0
for ((round = 1; round <= rounds; round++)); do
    rm -f "$work/app/counter.ini" "$work/app/counter.ini.new" "$work/out"
    "$qv_serve" --port 0 --root "$work/root" --appdir "$work/app" --counter >"$work/out" 2>&1 &
    server_pid=$!
    port=""
    for ((wait = 0; wait < 200; wait++)); do
        port=$(sed -n 's/^listening on //p' "$work/out" 2>/dev/null || true)
        [ -n "$port" ] && break
        sleep 0.01
    done
    [ -n "$port" ] || { echo "round $round: qv-serve did not start" >&2; exit 1; }
    client "$port" &
    client_pid=$!
    # The kill lands at a random moment once counting is under way.
    for ((wait = 0; wait < 200; wait++)); do
        [ -e "$work/app/counter.ini" ] && break
        sleep 0.005
    done
    sleep "0.0$((RANDOM % 3))$((RANDOM % 10))"
    kill -9 "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
    kill "$client_pid" 2>/dev/null || true
    wait "$client_pid" 2>/dev/null || true
    client_pid=""
    if [ -e "$work/app/counter.ini" ]; then
        counted=$((counted + 1))
        if ! LC_ALL=C grep -qaxE ' [0-9]+ '$'\r' "$work/app/counter.ini" ||
            [ "$(wc -l <"$work/app/counter.ini")" -ne 1 ]; then
            echo "round $round: counter.ini is not a whole count:" >&2
            od -c "$work/app/counter.ini" >&2
            bad=$((bad + 1))
        fi
    fi
done
echo "kill -9 rounds: $rounds, with a counter store: $counted, damaged stores: $bad"
[ "$bad" -eq 0 ]
