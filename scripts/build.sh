#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds the tree into DIR.
# LUMENAR_BUILD_TARGETS, when set, names the only targets to build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
jobs=$(nproc)
cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
if [ -n "${LUMENAR_BUILD_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$root/$dir" -j "$jobs" --target $LUMENAR_BUILD_TARGETS
else
    cmake --build "$root/$dir" -j "$jobs"
fi
