#!/usr/bin/env bash
# qv-serve's block file against clients of another network namespace, joined by a veth pair: a
# listed address and a listed range are closed at once, other addresses answered, a rule covering
# loopback or the server's own address skipped, and a changed file obeyed without a restart.
#   block_list_netns.sh QV_SERVE
# Needs root for the namespaces and the veth pair; exits with 77 (skipped) without.
set -euo pipefail
serve=$1
if [ "${QV_BLOCK_NETNS:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "block_list_netns: needs root for a veth pair" >&2; exit 77; }
    QV_BLOCK_NETNS=1 exec unshare -n "$0" "$@"
fi

work=$(mktemp -d /tmp/qv-block.XXXXXX)
peer_pid=
serve_pid=
cleanup() {
    for pid in $serve_pid $peer_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "block_list_netns: $*" >&2
    echo "--- qv-serve stderr:" >&2
    cat "$work/err" >&2
    exit 1
}

ip link set lo up
# The clients' namespace lives as long as this sleeper, which the cleanup ends.
unshare -n sleep 120 &
peer_pid=$!
for _ in $(seq 100); do
    [ "$(readlink "/proc/$peer_pid/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.05
done
in_peer() { nsenter -t "$peer_pid" -n "$@"; }
ip link add qv0 type veth peer name qv1 netns "$peer_pid"
ip addr add 10.77.0.1/24 dev qv0
ip link set qv0 up
for address in 10.77.0.2 10.77.0.130 10.77.0.131; do in_peer ip addr add "$address/24" dev qv1; done
in_peer ip link set qv1 up

mkdir "$work/root" "$work/app"
printf 'home' >"$work/root/index.html"
printf '%s\r\n' '# the spam run' '10.77.0.2   # one address' 'bogus' '127.0.0.1' \
    '10.77.0.0/24' >"$work/app/rules.ini"
"$serve" --port 0 --root "$work/root" --appdir "$work/app" --block-file "$work/app/rules.ini" \
    >"$work/out" 2>"$work/err" &
serve_pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^listening on //p' "$work/out")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || fail "qv-serve did not listen"

# The answer to a client from `source` without its CR LF, empty when the connection was closed
# without one.
get_from() {
    { in_peer curl -s --http0.9 --max-time 5 --interface "$1" "http://10.77.0.1:$port/" || true; } |
        tr -d '\r'
}
expect() {
    local source=$1 wanted=$2 got
    got=$(get_from "$source")
    [ "$got" = "$wanted" ] || fail "from $source: wanted '$wanted', got '$got'"
}

expect 10.77.0.2 ''
expect 10.77.0.130 'home'
got=$({ curl -s --http0.9 --max-time 5 "http://127.0.0.1:$port/" || true; } | tr -d '\r')
[ "$got" = home ] || fail "loopback was locked out: '$got'"
for notice in 'rules.ini line 3 "bogus" ignored, not an address or a range.' \
    'rules.ini line 4 "127.0.0.1" not applied, it covers loopback.' \
    "rules.ini line 5 \"10.77.0.0/24\" not applied, it covers this machine's address 10.77.0.1."; do
    grep -qxF "message: $notice" "$work/err" || fail "no notice: $notice"
done

# A range that spares the server's own address is obeyed, without a restart.
printf '10.77.0.128/25\r\n' >"$work/app/rules.new"
mv "$work/app/rules.new" "$work/app/rules.ini"
expect 10.77.0.131 ''
expect 10.77.0.2 'home'
kill -TERM "$serve_pid"
wait "$serve_pid" || fail "qv-serve ended with $?"
serve_pid=
echo "block_list_netns: passed"
