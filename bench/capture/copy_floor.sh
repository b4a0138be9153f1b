#!/usr/bin/env bash
# How much of each receiver's processor time is the payload copy itself. The virtual camera
# streams into a veth pair from a private network namespace; `portix grab` and, when installed,
# Debian's arv-camera-test-0.8 take the same stream in turn for the same time, each under
# `perf record`. Prints per receiver: frames, processor seconds per GB of image data of the whole
# process, the share of its samples spent in the copy routines (glibc's memcpy/memmove family
# and our own streaming copies), that share in seconds per GB, and the rest. The last line
# compares our copy alone with half of the other receiver's whole cost: a receiver that copies
# every payload once cannot cost less than its copy.
#
#   bash bench/capture/copy_floor.sh
#
# Environment: BUILD_DIR (default build), WIDTH, HEIGHT (1024 x 1024), FPS (100),
# SECONDS_PER_RUN (10). Needs root (network namespaces) and perf.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/capture/stream-settings.sh
source "$root/bench/capture/stream-settings.sh"
aravis=$(command -v arv-camera-test-0.8 || true)
[ "$(id -u)" -eq 0 ] || { echo "copy_floor.sh: needs root" >&2; exit 2; }
command -v perf >/dev/null || { echo "copy_floor.sh: needs perf" >&2; exit 2; }
[ -x "$portix" ] && [ -x "$vcam" ] || { echo "copy_floor.sh: build portix and vcam" >&2; exit 2; }
# shellcheck source=scripts/camera-link.sh
source "$root/scripts/camera-link.sh"

work=$(mktemp -d)
export LUMENAR_SYSTEM_REGISTRY=$work/system LUMENAR_USER_REGISTRY=$work/user
mkdir -p "$LUMENAR_SYSTEM_REGISTRY" "$LUMENAR_USER_REGISTRY"
host=lcfh$$ camera=lcfc$$ hostIf=lfh$$ cameraIf=lfc$$
cleanup() {
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns delete "$host" 2>/dev/null || true
    ip netns delete "$camera" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
camera_link_up "$host" "$camera" "$hostIf" "$cameraIf" 10.218.0
ip netns exec "$host" "$portix" setup install --inf "$root/tools/portix" >/dev/null

start_camera() {
    ip netns exec "$camera" "$vcam" --interface "$cameraIf" --width "$width" --height "$height" \
        --fps "$fps" --seed 7 >"$work/vcam.log" 2>&1 &
    cameraPid=$!
    wait_for_camera "$work/vcam.log" "$cameraPid" || { cat "$work/vcam.log" >&2; exit 1; }
}
stop_camera() {
    kill -TERM "$cameraPid"
    wait "$cameraPid" 2>/dev/null || true
}

# The share (0..1) of the samples in perf data file $1 that fall in a copy routine.
copy_share() {
    perf report -i "$1" --stdio --no-children -g none --sort sym 2>/dev/null | awk '
        /^#/ || NF < 3 { next }
        { share = $1; sub(/%/, "", share); total += share }
        /memcpy|memmove|StreamUnfenced|AmdUnfenced|CopyPlain/ { copy += share }
        END { printf "%.3f", (total > 0 ? copy / total : 0) }'
}

payload=$((width * height))
report() {  # receiver, frames, time file, perf file
    local user system share
    read -r user system < <(tail -n 1 "$3")
    share=$(copy_share "$4")
    awk -v r="$1" -v n="$2" -v u="$user" -v s="$system" -v c="$share" -v p="$payload" 'BEGIN {
        gb = n * p / 1e9; t = (gb > 0 ? (u + s) / gb : 0)
        printf "%-8s %8d %10.3f %8.1f%% %10.3f %10.3f\n", r, n, t, 100 * c, t * c, t * (1 - c)
    }'
}

printf '%-8s %8s %10s %9s %10s %10s\n' receiver frames "CPU-s/GB" "copy" "copy-s/GB" "rest-s/GB"
start_camera
perf record -q -F 4000 -o "$work/ours.data" -- /usr/bin/time -f "%U %S" -o "$work/time-ours" \
    ip netns exec "$host" "$portix" grab 10.218.0.2 --bus "Filter\\$hostIf" \
    -n "$((seconds * fps))" --timeout 3000 --json >"$work/grab.json" 2>"$work/grab.err" || true
stop_camera
frames=$(sed -n 's/.*"completed": \([0-9]*\).*/\1/p' "$work/grab.json")
ours=$(report portix "${frames:-0}" "$work/time-ours" "$work/ours.data")
echo "$ours"
[ -n "$aravis" ] || exit 0
start_camera
perf record -q -F 4000 -o "$work/theirs.data" -- /usr/bin/time -f "%U %S" \
    -o "$work/time-theirs" ip netns exec "$host" timeout -s INT "$((seconds + 1))" "$aravis" \
    >"$work/arv.out" 2>&1 || true
stop_camera
frames=$(sed -n 's/^n_completed_buffers *= *\([0-9]*\)/\1/p' "$work/arv.out")
theirs=$(report aravis "${frames:-0}" "$work/time-theirs" "$work/theirs.data")
echo "$theirs"
read -r _ _ _ _ ourCopy _ <<<"$ours"
read -r _ _ theirTotal _ _ _ <<<"$theirs"
awk -v c="$ourCopy" -v t="$theirTotal" 'BEGIN {
    printf "our copy alone %.3f CPU-s/GB = %.2f x theirs in all; half theirs = %.3f\n",
        c, (t > 0 ? c / t : 0), t / 2 }'
