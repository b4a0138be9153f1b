#!/usr/bin/env bash
# Starts Snapview on this desktop against the virtual camera on a private network: two
# network namespaces of our own joined by a veth pair (unique names, removed on exit), the
# camera in one, Snapview in the other, the capture filter installed into a temporary network
# configuration store and bound to Snapview's side. The machine's own interfaces and
# configuration are never touched. Needs root (for the namespaces); the display of the
# calling user is passed on.
#
#   sudo -E bash scripts/snapview-desktop.sh [snapview options...]
#   e.g. sudo -E bash scripts/snapview-desktop.sh --screenshot docs/snapview-main.png
#        sudo -E bash scripts/snapview-desktop.sh --open 0 --config-screenshot docs/snapview-configuration.png
#
# While it runs, snapview-remote (build/snapview/snapview-remote) drives it; the socket lives
# under $XDG_RUNTIME_DIR of the calling environment (a private folder is made when unset).
# Environment: BUILD_DIR (default build), FPS (camera frame rate, default 30).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
snapview=$build/snapview/snapview
portix=$build/tools/portix/portix
vcam=$build/tools/vcam/vcam
regcomponent=$build/components/regcomponent
nodescope=$build/nodescope/libnodescope.so
fps=${FPS:-30}
# shellcheck source=scripts/camera-link.sh
source "$root/scripts/camera-link.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "snapview-desktop.sh: network namespaces need root; run: sudo -E bash $0 $*" >&2
    exit 1
fi
for program in "$snapview" "$portix" "$vcam" "$regcomponent" "$nodescope"; do
    if [ ! -x "$program" ]; then
        echo "snapview-desktop.sh: $program is missing; build first (bash scripts/build.sh build)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
export LUMENAR_SYSTEM_REGISTRY=$work/system LUMENAR_USER_REGISTRY=$work/user
mkdir -p "$LUMENAR_SYSTEM_REGISTRY" "$LUMENAR_USER_REGISTRY"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi
id=$$
host=lsvh$id
camera=lsvc$id
hostIf=lsh$id
cameraIf=lsc$id
vcamPid=

cleanup() {
    if [ -n "$vcamPid" ]; then
        kill "$vcamPid" 2>/dev/null || true
        wait "$vcamPid" 2>/dev/null || true
    fi
    ip netns delete "$host" 2>/dev/null || true
    ip netns delete "$camera" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

camera_link_up "$host" "$camera" "$hostIf" "$cameraIf" 10.215.0

ip netns exec "$camera" "$vcam" --interface "$cameraIf" --fps "$fps" >"$work/vcam.log" 2>&1 &
vcamPid=$!
if ! wait_for_camera "$work/vcam.log" "$vcamPid"; then
    echo "snapview-desktop.sh: the virtual camera did not start:" >&2
    cat "$work/vcam.log" >&2
    exit 1
fi
ip netns exec "$host" "$portix" setup install >/dev/null
# The feature explorer control of the configuration dialog, registered into the temporary store.
"$regcomponent" "$nodescope" >/dev/null
echo "Virtual camera at 10.215.0.2 on bus Filter\\$hostIf; starting Snapview"
status=0
ip netns exec "$host" "$snapview" "$@" || status=$?
exit "$status"
