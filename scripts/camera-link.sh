# shellcheck shell=bash
# Sourced by scripts that run the virtual camera on a private network (root only).
#
# camera_link_up HOST_NS CAMERA_NS HOST_IF CAMERA_IF SUBNET: makes two network namespaces joined
# by a veth pair, HOST_IF in HOST_NS with SUBNET.1/24 and CAMERA_IF in CAMERA_NS with
# SUBNET.2/24, both up with their loopback. The caller deletes the namespaces (which removes
# the pair with them).
camera_link_up() {
    local hostNs=$1 cameraNs=$2 hostIf=$3 cameraIf=$4 subnet=$5 ns
    ip netns add "$hostNs" && ip netns add "$cameraNs" || return 1
    ip -n "$hostNs" link add "$hostIf" type veth peer name "$cameraIf" netns "$cameraNs"
    ip -n "$hostNs" addr add "$subnet.1/24" dev "$hostIf"
    ip -n "$cameraNs" addr add "$subnet.2/24" dev "$cameraIf"
    for ns in "$hostNs" "$cameraNs"; do
        ip -n "$ns" link set lo up
    done
    ip -n "$hostNs" link set "$hostIf" up
    ip -n "$cameraNs" link set "$cameraIf" up
}

# wait_for_camera LOG PID: waits up to 10 s until the camera started as PID says in LOG that it
# answers; 1 when it ended or never said so.
wait_for_camera() {
    local log=$1 pid=$2
    for _ in $(seq 200); do
        grep -q "answering GVCP" "$log" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    grep -q "answering GVCP" "$log" 2>/dev/null
}
