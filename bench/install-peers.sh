#!/usr/bin/env bash
# Installs the benchmark's peers, Debian's nginx and lighttpd, when missing, without letting their
# services start: on an ordinary machine they would take port 80, which the program needs.
set -euo pipefail
missing=()
for package in nginx lighttpd util-linux python3; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod +x "$policy"
    created_policy=1
fi
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
[ "$created_policy" -eq 1 ] && "${sudo[@]}" rm -f "$policy"
# Where a service manager runs, keep the services from starting at the next boot too.
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    "${sudo[@]}" systemctl disable --now nginx lighttpd >/dev/null 2>&1 || true
fi
