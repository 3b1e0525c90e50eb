#!/usr/bin/env bash
# Installs what is missing, builds the `default` preset and starts the desktop program
# build/default/app/quorvane. The program serves port 80: when this script has the rights (root,
# or sudo, which may ask for the password) it gives the freshly built binary the capability to
# bind ports below 1024; a rebuild drops the capability, so it is applied after every build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quorvane

program=build/default/app/quorvane
unprivileged_start=$(sysctl -n net.ipv4.ip_unprivileged_port_start 2>/dev/null || echo 1024)
if [ "$(id -u)" -eq 0 ]; then
    setcap cap_net_bind_service=+ep "$program"
elif [ "$unprivileged_start" -le 80 ]; then
    :  # every user may bind port 80 on this machine
elif getcap "$program" | grep -q cap_net_bind_service; then
    :  # already allowed
elif command -v sudo >/dev/null 2>&1 && sudo setcap cap_net_bind_service=+ep "$program"; then
    :
else
    echo "run: $program may not bind port 80; see \"Port 80 without root\" in README.md" >&2
fi

exec "$program"
