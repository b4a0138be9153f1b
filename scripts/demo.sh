#!/usr/bin/env bash
# Installs what is missing, builds the tree, and runs the demo of what exists so far.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x build/tools/portix/portix ]; then
    exec bash scripts/main-job.sh
fi
echo "== Transport-layer registers (temporary per-user store)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
LUMENAR_USER_REGISTRY="$tmp" build/tools/lumenar-demo
