#!/usr/bin/env bash
# What the GStreamer source and the Python module cost beside the command line tool on the
# same stream: the virtual camera streams into a veth pair from a private network namespace;
# `portix grab`, `gst-launch-1.0 portixsrc ! fakesink` and a Python loop over
# `camera.stream().frames()` (each frame's array touched, nothing copied) take the same
# number of frames in turn over the filter capture path. Prints per client: frames complete
# and incomplete, processor seconds of the whole client process per GB of image data, and how
# much that adds over `portix grab` (the goal: at most 5 %).
#
#   bash bench/ecosystem/compare_clients.sh
#
# Environment: BUILD_DIR (default build), WIDTH, HEIGHT (1024 x 1024), FPS (100), FRAMES (1000),
# ROUNDS (3: each client runs this often, the median counts), BUFFERS (8: every client announces
# this many buffers, since the pool's size alone moves the cost per GB: a pool that stays in the
# processor's caches is cheaper to fill than one that does not). Needs root (network namespaces).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
portix=$build/tools/portix/portix
vcam=$build/tools/vcam/vcam
plugins=$build/gst/plugins
module=$build/python
python=/usr/bin/python3
width=${WIDTH:-1024}
height=${HEIGHT:-1024}
fps=${FPS:-100}
frames=${FRAMES:-1000}
rounds=${ROUNDS:-3}
buffers=${BUFFERS:-8}
[ "$(id -u)" -eq 0 ] || { echo "compare_clients.sh: needs root" >&2; exit 2; }
for file in "$portix" "$vcam" "$plugins/libgstportix.so"; do
    [ -e "$file" ] || { echo "compare_clients.sh: build portix, vcam and gstportix ($file)" >&2; exit 2; }
done
ls "$module"/portix*.so >/dev/null 2>&1 || { echo "compare_clients.sh: build portix_python" >&2; exit 2; }

work=$(mktemp -d)
export LUMENAR_SYSTEM_REGISTRY=$work/system LUMENAR_USER_REGISTRY=$work/user
export GST_PLUGIN_PATH=$plugins GST_REGISTRY=$work/gst-registry.bin PYTHONPATH=$module
mkdir -p "$LUMENAR_SYSTEM_REGISTRY" "$LUMENAR_USER_REGISTRY"
id=$$
host=lech$id
camera=lecc$id
cleanup() {
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns delete "$host" 2>/dev/null || true
    ip netns delete "$camera" 2>/dev/null || true
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$host"
ip netns add "$camera"
ip -n "$host" link set lo up
ip -n "$camera" link set lo up
ip -n "$host" link add "leh$id" type veth peer name "lec$id" netns "$camera"
ip -n "$host" addr add 10.217.0.1/24 dev "leh$id"
ip -n "$camera" addr add 10.217.0.2/24 dev "lec$id"
ip -n "$host" link set "leh$id" up
ip -n "$camera" link set "lec$id" up
ip netns exec "$host" "$portix" setup install --inf "$root/tools/portix" >/dev/null
bus="leh$id"  # the bus by its interface alone: gst-launch would eat a backslash
ip=10.217.0.2

ip netns exec "$camera" "$vcam" --interface "lec$id" --width "$width" --height "$height" \
    --fps "$fps" >"$work/vcam.log" 2>&1 &
for _ in $(seq 100); do
    grep -q "answering GVCP" "$work/vcam.log" 2>/dev/null && break
    sleep 0.05
done

cat >"$work/loop.py" <<PY
import sys
import portix
complete = 0
with portix.open("$ip", bus=sys.argv[1]) as camera:
    with camera.stream(buffers=int(sys.argv[3])) as stream:
        for frame in stream.frames(int(sys.argv[2])):
            frame.array[0, 0]
            complete += 1
        incomplete = stream.statistics["incomplete"]
print(complete, incomplete)
PY

# Runs one client for a number of frames; prints "complete incomplete cpu-seconds".
run_client() {
    local client=$1 frames=$2 out=$work/$1.out
    case $client in
        portix)
            /usr/bin/time -f "%U %S" -o "$work/time" ip netns exec "$host" "$portix" grab "$ip" \
                --bus "$bus" -n "$frames" --buffers "$buffers" --timeout 3000 --json >"$out" 2>&1 || true
            complete=$(sed -n 's/.*"completed": \([0-9]*\).*/\1/p' "$out")
            incomplete=$(sed -n 's/.*"incomplete": \([0-9]*\).*/\1/p' "$out")
            ;;
        portixsrc)
            /usr/bin/time -f "%U %S" -o "$work/time" ip netns exec "$host" gst-launch-1.0 -m \
                portixsrc camera="$ip" bus="$bus" num-buffers="$frames" buffer-count="$buffers" ! fakesink \
                >"$out" 2>&1 || true
            complete=$(sed -n 's/.*completed=(guint64)\([0-9]*\).*/\1/p' "$out" | tail -n 1)
            incomplete=$(sed -n 's/.*incomplete=(guint64)\([0-9]*\).*/\1/p' "$out" | tail -n 1)
            ;;
        python)
            /usr/bin/time -f "%U %S" -o "$work/time" ip netns exec "$host" "$python" \
                "$work/loop.py" "$bus" "$frames" "$buffers" >"$out" 2>&1 || true
            read -r complete incomplete < <(tail -n 1 "$out") || true
            ;;
    esac
    read -r user system < <(tail -n 1 "$work/time")
    echo "${complete:-0} ${incomplete:-0} $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

payload=$((width * height))
short=$((frames / 4))
printf '%-10s %9s %10s %10s %12s %9s\n' client complete incomplete "run s/GB" "stream s/GB" "vs grab"
base=
for client in portix portixsrc python; do
    slopes=()
    for ((r = 0; r < rounds; ++r)); do
        read -r n0 f0 c0 <<<"$(run_client "$client" "$short")"
        read -r n1 f1 c1 <<<"$(run_client "$client" "$frames")"
        [ -z "${VERBOSE:-}" ] || echo "$client: $short frames: $n0 + $f0 in $c0 s; $frames frames: $n1 + $f1 in $c1 s" >&2
        slopes+=("$(awk -v a="$((n0 + f0))" -v b="$((n1 + f1))" -v c0="$c0" -v c1="$c1" \
            -v p="$payload" 'BEGIN { d = (b - a) * p / 1e9; printf "%.4f", (d > 0 ? (c1 - c0) / d : 0) }')")
        run=$(awk -v n="$((n1 + f1))" -v c="$c1" -v p="$payload" \
            'BEGIN { b = n * p / 1e9; printf "%.4f", (b > 0 ? c / b : 0) }')
    done
    perGB=$(printf '%s\n' "${slopes[@]}" | median)
    if [ -z "$base" ]; then base=$perGB; fi
    added=$(awk -v a="$perGB" -v b="$base" 'BEGIN { printf "%+.1f %%", (b > 0 ? (a - b) / b * 100 : 0) }')
    printf '%-10s %9s %10s %10s %12s %9s\n' "$client" "$n1" "$f1" "$run" "$perGB" "$added"
done
