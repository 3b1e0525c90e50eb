#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzz target for SECONDS_PER_TARGET seconds (default 30) on
# a temporary copy of its seed corpus and regression inputs; exits non-zero when any target finds
# a crash, a timeout or a leak, and prints the input that caused it.
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]     (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_request fuzz_http fuzz_guestbook fuzz_settings fuzz_replace fuzz_cp1252 fuzz_block_list fuzz_answer fuzz_multipart)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

root="$PWD"
work="$(mktemp -d "${TMPDIR:-/tmp}/qv-fuzz-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for target in "${targets[@]}"; do
    binary="$root/build/fuzz/fuzz/$target"
    seeds="$root/fuzz/corpus/$target"
    regressions="$root/fuzz/regressions/$target"
    # Findings are kept under build/ so that they outlive the temporary directory.
    artifacts="$root/build/fuzz/artifacts/$target"
    [ -x "$binary" ] || { echo "fuzz: no target $target" >&2; exit 2; }
    [ -d "$seeds" ] || { echo "fuzz: no seed corpus $seeds" >&2; exit 2; }
    mkdir -p "$work/$target/corpus" "$work/$target/regressions" "$artifacts"
    cp -R "$seeds/." "$work/$target/corpus/"
    [ -d "$regressions" ] && cp -R "$regressions/." "$work/$target/regressions/"

    echo "== $target: ${seconds}s"
    log="$work/$target/log"
    status=0
    (cd "$work/$target" &&
        "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$artifacts/" corpus regressions) >"$log" 2>&1 || status=$?
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log"
        found="$(grep -oE "Test unit written to [^ ]+" "$log" | tail -n 1 | sed 's/^Test unit written to //')"
        if [ -n "$found" ] && [ -f "$found" ]; then
            echo "fuzz: $target failed; input: $found"
            od -A d -c "$found" | head -n 40
        else
            echo "fuzz: $target exited with status $status"
        fi
        failed+=("$target")
    fi
done

passed=$((${#targets[@]} - ${#failed[@]}))
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]}" >&2
    echo "fuzz: $passed passed, ${#failed[@]} failed"
    exit 1
fi
echo "fuzz: $passed passed, 0 failed"
