#!/usr/bin/env bash
# Takes the picture of Addrset's main dialog for docs/: three virtual cameras behind a bridge
# in network namespaces of our own (one on a foreign subnet, two on the host's), addrset
# scanning them under Xvfb. Needs root; the namespaces are removed again on exit, and nothing
# is sent anywhere else.
#
#   bash scripts/addrset-picture.sh [OUTPUT]   (default docs/addrset.png; BUILD_DIR: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
output=${1:-$root/docs/addrset.png}
id=$$
host=lmah$id
pids=()
namespaces=("$host")

cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    for ns in "${namespaces[@]}"; do
        ip netns delete "$ns" 2>/dev/null || true
    done
}
trap cleanup EXIT

ip netns add "$host"
ip -n "$host" link set lo up
ip -n "$host" link add lab$id type bridge
ip -n "$host" addr add 10.215.0.1/24 dev lab$id
ip -n "$host" link set lab$id up

# camera N: namespace, veth into the bridge, its address, the vcam program
n=0
for address in 169.254.12.7/16 10.215.0.20/24 10.215.0.21/24; do
    n=$((n + 1))
    ns=lmac$id-$n
    namespaces+=("$ns")
    ip netns add "$ns"
    ip -n "$host" link add lap$id-$n type veth peer name lac$id-$n netns "$ns"
    ip -n "$host" link set lap$id-$n master lab$id up
    ip -n "$ns" addr add "$address" dev lac$id-$n
    ip -n "$ns" link set lac$id-$n up
    ip netns exec "$ns" "$build/tools/vcam/vcam" --interface lac$id-$n --serial "VC00000$n" \
        >/dev/null 2>&1 &
    pids+=($!)
done
sleep 1
ip netns exec "$host" xvfb-run -a -s "-screen 0 1280x1024x24" "$build/addrset/addrset" \
    --select lab$id --scan --screenshot "$output"
echo "addrset's main dialog: $output"
