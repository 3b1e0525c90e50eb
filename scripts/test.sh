#!/usr/bin/env bash
# Installs what is missing, checks the formatting, then builds and runs every test of the given
# presets (default: both "default" and "asan"), and runs clang-tidy on what the first one compiles.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan)

scripts/install-deps.sh
scripts/check-format.sh
scripts/check-layers.sh

for preset in "${presets[@]}"; do
    echo "== preset $preset"
    cmake --workflow --preset "$preset"
done

scripts/clang-tidy.sh "build/${presets[0]}"
