#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy, warnings as errors) on every project source that a configured
# build compiles, in parallel, and fails when it reports anything.
#   scripts/clang-tidy.sh [BUILD_DIR]   (default build/default; it needs compile_commands.json)
# QV_TIDY_JOBS sets the number of parallel runs (default CMAKE_BUILD_PARALLEL_LEVEL, else nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$(realpath "${1:-build/default}")"
database="$build/compile_commands.json"
jobs="${QV_TIDY_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}"
tidy="$(command -v clang-tidy-14 || command -v clang-tidy || true)"

[ -n "$tidy" ] || { echo "clang-tidy is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$database" ] || { echo "no $database: configure that build first" >&2; exit 1; }

# Sources the build generates (Qt's moc and resource files) are not the project's to tidy.
mapfile -t files < <(python3 - "$database" "$root" "$build" <<'PY'
import json, os, sys
database, root, build = sys.argv[1:]
names = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(database))}
for name in sorted(names):
    if name.startswith(root + "/") and not name.startswith(build + "/") \
            and not name.startswith(root + "/build/"):
        print(name)
PY
)
[ ${#files[@]} -gt 0 ] || { echo "$database names no project source" >&2; exit 1; }

echo "clang-tidy: ${#files[@]} files, $jobs at a time"
# Each file's report is printed whole and only when it has findings, so parallel runs do not
# interleave their lines and a clean run stays quiet.
check_one() {
    local report
    if ! report="$("$1" --quiet -p "$2" "$3" 2>&1)"; then
        printf '%s\n' "$report" | grep -v '^[0-9]* warnings\? generated\.$' >&2
        return 1
    fi
}
export -f check_one
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'check_one "$@"' _ "$tidy" "$build"; then
    echo "clang-tidy: findings above" >&2
    exit 1
fi
echo "clang-tidy: clean"
