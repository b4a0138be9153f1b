#!/usr/bin/env bash
# Our grab beside an independent GigE Vision receiver on the same stream: the virtual camera
# streams into a veth pair from a private network namespace; `portix grab` (the filter capture
# path) and, when installed, Debian's arv-camera-test-0.8 take the same stream in turn, each
# for the same number of seconds, at each fault case. Prints per case and receiver: frames
# complete and failed, packets lost by the camera, resend requests the camera served and
# packets it resent, processor seconds of the whole receiving process per GB of image data,
# and the ratio of ours to theirs.
#
#   bash bench/capture/compare_receivers.sh [CASE...]
#
# CASE is loss:PERMILLE, burst:PERMILLE:LENGTH, reorder:PERMILLE or duplicate:PERMILLE
# (default: loss:0 loss:10 loss:50 loss:100 loss:200 burst:2:50 reorder:2 reorder:20
# duplicate:20). Environment: BUILD_DIR (default build), WIDTH, HEIGHT (1024 x 1024), FPS (100),
# SECONDS_PER_RUN (10), CAMERAS (1: with more, each camera on a link of its own streams into
# a grab process of its own at the same time), MTU (of the veth links, default 1500; 9000 for
# jumbo frames), PACKET_SIZE (our grab's --packet-size: auto or bytes; default the camera's
# own), THEIRS (0 runs our grab only), GRAB_OPTIONS (further options added to our grab's
# command line, e.g. "--buffers 8"). Needs root (network namespaces).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/capture/stream-settings.sh
source "$root/bench/capture/stream-settings.sh"
cameras=${CAMERAS:-1}
mtu=${MTU:-1500}
packet_size=()
[ -z "${PACKET_SIZE:-}" ] || packet_size=(--packet-size "$PACKET_SIZE")
aravis=
[ "${THEIRS:-1}" = 0 ] || aravis=$(command -v arv-camera-test-0.8 || true)
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
    cases=(loss:0 loss:10 loss:50 loss:100 loss:200 burst:2:50 reorder:2 reorder:20 duplicate:20)
fi
[ "$(id -u)" -eq 0 ] || { echo "compare_receivers.sh: needs root" >&2; exit 2; }
[ -x "$portix" ] && [ -x "$vcam" ] || { echo "compare_receivers.sh: build portix and vcam" >&2; exit 2; }

work=$(mktemp -d)
export LUMENAR_SYSTEM_REGISTRY=$work/system LUMENAR_USER_REGISTRY=$work/user
mkdir -p "$LUMENAR_SYSTEM_REGISTRY" "$LUMENAR_USER_REGISTRY"
id=$$
host=lcrh$id
cleanup() {
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns delete "$host" 2>/dev/null || true
    for ((c = 0; c < cameras; ++c)); do ip netns delete "lcrc$c$id" 2>/dev/null || true; done
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"; echo "work: $work" >&2
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$host"
ip -n "$host" link set lo up
for ((c = 0; c < cameras; ++c)); do
    ns=lcrc$c$id
    ip netns add "$ns"
    ip -n "$host" link add "lch$c$id" type veth peer name "lcc$c$id" netns "$ns"
    ip -n "$host" link set "lch$c$id" mtu "$mtu"
    ip -n "$ns" link set "lcc$c$id" mtu "$mtu"
    ip -n "$host" addr add "10.216.$c.1/24" dev "lch$c$id"
    ip -n "$ns" addr add "10.216.$c.2/24" dev "lcc$c$id"
    ip -n "$ns" link set lo up
    ip -n "$host" link set "lch$c$id" up
    ip -n "$ns" link set "lcc$c$id" up
done
ip netns exec "$host" "$portix" setup install --inf "$root/tools/portix" >/dev/null

# Starts camera c with the fault options given; its output goes to $work/vcam$c.log.
start_camera() {
    local c=$1
    shift
    ip netns exec "lcrc$c$id" "$vcam" --interface "lcc$c$id" --width "$width" --height "$height" \
        --fps "$fps" --seed 7 "$@" >"$work/vcam$c.log" 2>&1 &
    echo $! >"$work/vcam$c.pid"
    for _ in $(seq 100); do
        grep -q "answering GVCP" "$work/vcam$c.log" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "compare_receivers.sh: camera $c did not start" >&2
    cat "$work/vcam$c.log" >&2
    exit 1
}

# Stops camera c and sets dropped, requests and resent from its summary. (Not in a
# subshell: only this shell can wait for the camera.)
stop_camera() {
    local c=$1
    local pid
    pid=$(cat "$work/vcam$c.pid")
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
    read -r dropped requests resent < <(sed -n \
        's/.* \([0-9]*\) dropped, .* \([0-9]*\) resend requests, \([0-9]*\) packets resent/\1 \2 \3/p' \
        "$work/vcam$c.log") || true
}

# Processor seconds per GB of frames delivered: time file, frames complete, failed.
cpu_per_gb() {
    local user system
    read -r user system < <(tail -n 1 "$1")
    awk -v u="$user" -v s="$system" -v n="${2:-0}" -v f="${3:-0}" -v p="$payload" \
        'BEGIN { b = (n + f) * p; printf "%.3f", (b > 0 ? (u + s) / (b / 1e9) : 0) }'
}

fault_options() {
    IFS=: read -r kind a b <<<"$1"
    case $kind in
        loss) echo "--loss $a" ;;
        burst) echo "--loss $a --burst $b" ;;
        reorder) echo "--reorder $a" ;;
        duplicate) echo "--duplicate $a" ;;
        *) echo "compare_receivers.sh: unknown case $1" >&2; exit 2 ;;
    esac
}

frames=$((seconds * fps))
payload=$((width * height))
dropped= requests= resent=
printf '%-14s %-8s %8s %7s %9s %9s %9s %10s %7s\n' case receiver complete failed lost \
    requests resent "CPU-s/GB" ratio
for case in "${cases[@]}"; do
    read -r -a options <<<"$(fault_options "$case")"
    for ((c = 0; c < cameras; ++c)); do start_camera "$c" "${options[@]}"; done
    # Ours.
    for ((c = 0; c < cameras; ++c)); do
        # shellcheck disable=SC2086 # GRAB_OPTIONS is split into words on purpose
        /usr/bin/time -f "%U %S" -o "$work/time$c" ip netns exec "$host" "$portix" grab \
            "10.216.$c.2" --bus "Filter\\lch$c$id" -n "$frames" --timeout 3000 --json \
            "${packet_size[@]}" ${GRAB_OPTIONS:-} >"$work/grab$c.json" 2>"$work/grab$c.err" &
        echo $! >"$work/grab$c.pid"
        # Each process takes its stream's port when it starts streaming: the next one
        # starts once that is done, and picks a port of its own.
        [ "$c" -eq $((cameras - 1)) ] || sleep 1
    done
    for ((c = 0; c < cameras; ++c)); do wait "$(cat "$work/grab$c.pid")" || true; done
    ours=
    for ((c = 0; c < cameras; ++c)); do
        stop_camera "$c"
        complete=$(sed -n 's/.*"completed": \([0-9]*\).*/\1/p' "$work/grab$c.json")
        failed=$(sed -n 's/.*"incomplete": \([0-9]*\).*/\1/p' "$work/grab$c.json")
        lostBuffers=$(sed -n 's/.*"lostForLackOfBuffer": \([0-9]*\).*/\1/p' "$work/grab$c.json")
        cpuPerGB=$(cpu_per_gb "$work/time$c" "$complete" "$failed")
        ours=$cpuPerGB
        label=portix
        printf '%-14s %-8s %8s %7s %9s %9s %9s %10s %7s\n' "$case" "$label" "${complete:-?}" \
            "${failed:-?}" "$dropped" "$requests" "$resent" "$cpuPerGB" \
            "$([ "${lostBuffers:-0}" != 0 ] && echo "nobuf=$lostBuffers" || echo "")"
    done
    if [ -z "$aravis" ]; then
        continue
    fi
    # Theirs, on the same stream for the same time (and its own start-up, as ours had).
    start_camera 0 "${options[@]}"
    /usr/bin/time -f "%U %S" -o "$work/time-arv" ip netns exec "$host" timeout -s INT \
        "$((seconds + 1))" "$aravis" >"$work/arv.out" 2>&1 || true
    stop_camera 0
    complete=$(sed -n 's/^n_completed_buffers *= *\([0-9]*\)/\1/p' "$work/arv.out")
    failed=$(sed -n 's/^n_failures *= *\([0-9]*\)/\1/p' "$work/arv.out")
    theirs=$(cpu_per_gb "$work/time-arv" "$complete" "$failed")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-14s %-8s %8s %7s %9s %9s %9s %10s %7s\n' "$case" aravis "${complete:-?}" \
        "${failed:-?}" "$dropped" "$requests" "$resent" "$theirs" "$ratio"
done
