#!/usr/bin/env bash
# Fails when a source includes a project header that its layer may not see. From the bottom up:
#   support/        support/ only
#   host/           support/, host/
#   objects/        support/, objects/
#   server/http/    support/, server/http/ (pure functions over bytes)
#   server/net/     support/, host/, server/net/ (the only layer with libuv)
#   server/answer/  support/, objects/, server/http/, server/answer/ (never a socket), and of the
#                   server only its plain data: server_options.h and server_state.h
#   server/         everything above, but not shell/, stats/ or tools/
# Each line names the file, the include and the rule it breaks.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed_for() {
    case "$1" in
        support/*) echo "support" ;;
        host/*) echo "support host" ;;
        objects/*) echo "support objects" ;;
        server/http/*) echo "support server/http" ;;
        server/net/*) echo "support host server/net" ;;
        server/answer/*)
            echo "support objects server/http server/answer server/server_options.h" \
                "server/server_state.h"
            ;;
        server/*) echo "support host objects server/http server/net server/answer server" ;;
        *) echo "*" ;;
    esac
}

# The folder a project include names: "server/http/x.h" is in server/http, "server/x.h" in server.
folder_of() {
    local path="$1"
    case "$path" in
        server/*/*) echo "${path%/*}" ;;
        */*) echo "${path%%/*}" ;;
        *) echo "." ;;
    esac
}

# The layered sources; outside a work tree of git (a copied tree), every file of those folders.
sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -co --exclude-standard -- 'support/*' 'host/*' 'objects/*' 'server/*'
    else
        find support host objects server -type f
    fi | grep -E '\.(h|cpp)$' | while read -r f; do [ -f "$f" ] && echo "$f"; done
}

status=0
while IFS= read -r file; do
    allowed=$(allowed_for "$file")
    [ "$allowed" = "*" ] && continue
    while IFS=: read -r line include; do
        folder=$(folder_of "$include")
        ok=false
        for permitted in $allowed; do
            [ "$folder" = "$permitted" ] || [ "$include" = "$permitted" ] && ok=true
        done
        if [ "$ok" = false ]; then
            echo "$file:$line: includes \"$include\"; ${file%/*}/ may include only: $allowed"
            status=1
        fi
    done < <(grep -n -o '^#include "[^"]*"' "$file" | sed 's/:#include "/:/; s/"$//')
done < <(sources)

[ "$status" -eq 0 ] && echo "layers: every include is allowed"
exit "$status"
