#!/usr/bin/env bash
# The main job: starts the virtual camera on a private network, finds and lists it through the
# Portix flat interface (the portix tool), reads its description file, grabs frames from it
# through the filter capture path and saves them, saying what it does on the way.
#
#   As root: two network namespaces of our own ("ip netns", unique names) joined by a veth
#   pair; the camera in one, portix in the other. Removed again on exit.
#   Without root, where unprivileged user namespaces are allowed: the same network inside a
#   user namespace of our own.
#   Otherwise: the camera on loopback, reached over a socket bus (list, info, features); the
#   filter capture path needs an Ethernet interface, so no frames are grabbed.
#
# The capture filter is installed into a temporary network configuration store; the
# machine's own configuration and interfaces are never touched.
#
# Environment: FRAMES (default 100), FPS (camera frame rate, default 30), FORMAT (tiff, pgm
# or raw; default tiff), OUTPUT (folder for the frames, default build/main-job/frames),
# BUILD_DIR (the build tree with the programs, default build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-$root/build}
portix=$build/tools/portix/portix
vcam=$build/tools/vcam/vcam
frames=${FRAMES:-100}
fps=${FPS:-30}
format=${FORMAT:-tiff}
output=${OUTPUT:-$build/main-job/frames}

mode=${1:-}
if [ -z "$mode" ]; then
    if [ ! -x "$portix" ] || [ ! -x "$vcam" ]; then
        bash scripts/deps.sh
        bash scripts/build.sh "${build#"$root"/}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    if [ "$(id -u)" -eq 0 ]; then
        mode=--netns
    elif unshare --user --map-root-user --net true 2>/dev/null; then
        echo "== Not root: running in a user namespace of our own"
        exec unshare --user --map-root-user --net bash "$0" --userns
    else
        mode=--loopback
    fi
fi

work=$(mktemp -d)
export LUMENAR_SYSTEM_REGISTRY=$work/system LUMENAR_USER_REGISTRY=$work/user
mkdir -p "$LUMENAR_SYSTEM_REGISTRY" "$LUMENAR_USER_REGISTRY"
id=$$
host=lmjh$id
camera=lmjc$id
hostIf=ljh$id
cameraIf=ljc$id
hostIp=10.214.0.1
cameraIp=10.214.0.2
vcamPid=
cameraHolderPid=

cleanup() {
    if [ -n "$vcamPid" ]; then
        kill "$vcamPid" 2>/dev/null || true
        wait "$vcamPid" 2>/dev/null || true
    fi
    if [ -n "$cameraHolderPid" ]; then
        kill "$cameraHolderPid" 2>/dev/null || true
        wait "$cameraHolderPid" 2>/dev/null || true
    fi
    if [ "$mode" = --netns ]; then
        ip netns delete "$host" 2>/dev/null || true
        ip netns delete "$camera" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { printf '\n== %s\n' "$*"; }
# Runs portix on the host side of the network, showing the command line.
portix() {
    printf '$ portix'
    printf ' %q' "$@"
    printf '\n'
    in_host "$portix" "$@"
}

case $mode in
    --netns)
        say "Private network: namespaces $host (portix) and $camera (camera), veth $hostIf <-> $cameraIf"
        ip netns add "$host"
        ip netns add "$camera"
        ip -n "$host" link add "$hostIf" type veth peer name "$cameraIf" netns "$camera"
        in_host() { ip netns exec "$host" "$@"; }
        cameraPrefix=(ip netns exec "$camera")
        ;;
    --userns)
        say "Private network inside a user namespace: veth $hostIf <-> $cameraIf"
        # The camera's namespace is held by a sleeping process; its network is joined by pid.
        unshare --net sleep infinity &
        cameraHolderPid=$!
        for _ in $(seq 50); do
            [ "$(readlink /proc/$cameraHolderPid/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
            sleep 0.05
        done
        ip link add "$hostIf" type veth peer name "$cameraIf" netns "$cameraHolderPid"
        in_host() { "$@"; }
        cameraPrefix=(nsenter --target "$cameraHolderPid" --net)
        ;;
    --loopback)
        say "No root and no user namespaces: the camera on loopback, reached over a socket bus"
        in_host() { "$@"; }
        cameraPrefix=()
        ;;
    *)
        echo "main-job.sh: unknown mode $mode" >&2
        exit 2
        ;;
esac
# A plain command, not a function: started in the background it is the camera process
# itself (ip netns exec and nsenter exec it), so $! is the pid that cleanup stops.
in_camera() { "${cameraPrefix[@]}" "$@"; }

if [ "$mode" != --loopback ]; then
    in_host ip addr add "$hostIp/24" dev "$hostIf"
    in_camera ip addr add "$cameraIp/24" dev "$cameraIf"
    in_host ip link set lo up
    in_camera ip link set lo up
    in_host ip link set "$hostIf" up
    in_camera ip link set "$cameraIf" up
    cameraArgs=(--interface "$cameraIf")
else
    cameraArgs=(--address 127.0.0.1)
fi

say "Starting the virtual camera (tools/vcam) at $fps frames/s"
"${cameraPrefix[@]}" "$vcam" "${cameraArgs[@]}" --fps "$fps" >"$work/vcam.log" 2>&1 &
vcamPid=$!
for _ in $(seq 100); do
    grep -q "answering GVCP" "$work/vcam.log" 2>/dev/null && break
    if ! kill -0 "$vcamPid" 2>/dev/null; then break; fi
    sleep 0.05
done
if ! grep -q "answering GVCP" "$work/vcam.log"; then
    echo "main-job.sh: the virtual camera did not start:" >&2
    cat "$work/vcam.log" >&2
    exit 1
fi
cat "$work/vcam.log"

if [ "$mode" = --loopback ]; then
    export PORTIX_SOCKET_BUSES=1
    bus='Socket\lo'
    say "Listing the cameras on $bus"
    portix list --bus "$bus"
    say "The camera's identity and a few of its features"
    if ! portix info 0 --bus "$bus"; then
        echo "The camera on loopback was not found: discovery is a broadcast, which a camera"
        echo "serving one loopback address does not receive. Run this as root, or where user"
        echo "namespaces are allowed (sysctl kernel.unprivileged_userns_clone=1), for the whole job."
        exit 1
    fi
    portix get 0 Width --bus "$bus"
    say "Done (loopback). Grabbing needs the filter capture path on an Ethernet interface:"
    echo "run this as root, or where user namespaces are allowed, to grab frames."
    exit 0
fi

bus="Filter\\$hostIf"
say "Installing the capture filter (temporary network configuration store) and binding it"
portix setup install
say "Listing the buses and cameras"
portix list
say "The camera's identity and a few of its features (from its own description file)"
portix info 0 --bus "$bus"
portix get 0 Width --bus "$bus"
portix get 0 PixelFormat --bus "$bus"
say "Grabbing $frames frames through the filter capture path into $output"
rm -rf "$output"
status=0
portix grab 0 --bus "$bus" -n "$frames" -o "$output" --format "$format" || status=$?
saved=$(find "$output" -maxdepth 1 -type f -name 'frame_*' 2>/dev/null | wc -l)

say "What the main job did"
case $mode in
    --netns) network="network namespaces $host and $camera" ;;
    *) network="a network inside a user namespace" ;;
esac
echo "- started the virtual camera in a private network ($network), answering at $cameraIp"
echo "- installed the capture filter in a temporary store and bound it to $hostIf"
echo "- found the camera on bus $bus through the Portix flat interface and read its description file"
echo "- grabbed $frames frames through the filter capture path and saved $saved $format files in $output"
if [ "$status" -ne 0 ]; then
    echo "- the grab did not complete cleanly (exit status $status)"
fi
exit "$status"
