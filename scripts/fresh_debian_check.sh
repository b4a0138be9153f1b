#!/usr/bin/env bash
# Commands in single quotes run inside the root, where their expansions belong.
# shellcheck disable=SC2016
# fresh_debian_check.sh BUILD_DIR [WORK_DIR]: installs the suite's Debian packages on a fresh
# Debian 12 and uses them there as a user would. Opt-in (it downloads a few hundred MB from
# the Debian archive this machine's apt already uses); run as root.
#
#  1. builds the packages from BUILD_DIR (scripts/packages.sh), or takes them from $DEBS;
#  2. makes a minimal Debian 12 root with debootstrap, from the first Debian mirror named in
#     /etc/apt/sources.list*, with the same bookworm suites as this machine;
#  3. copies in only the .deb files and the client sources of tests/packaging/consumer, and
#     runs `apt-get install ./*.deb build-essential pkg-config cmake` inside;
#  4. builds the C client with pkg-config and the CMake client with find_package(Portix) there;
#  5. starts the packaged virtual camera (/usr/bin/vcam of the root) in a private network
#     namespace joined by a veth pair to a second one, and runs both clients from the root in
#     the second: each grabs $FRAMES frames and checks them against the test pattern.
#
# /proc, /sys and /dev are mounted only inside mount namespaces of the commands that run in the
# root, so they vanish with those commands: nothing stays mounted, whichever way the script
# ends. The namespaces and the root are removed on exit (KEEP_ROOT=1 keeps the root).
#
# Environment: DEBS (a folder of built .deb files), FRAMES (default 50), FRESH_DEBIAN_CACHE (a
# folder that keeps debootstrap's and apt's downloads between runs; the root is still made
# afresh), KEEP_ROOT.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: fresh_debian_check.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$build/fresh-debian}
frames=${FRAMES:-50}
cache=${FRESH_DEBIAN_CACHE:-}
suite=bookworm

say() { printf '\n== %s\n' "$*"; }
fail() {
    echo "fresh_debian_check: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap, chroot and network namespaces need it)"
if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

rootfs=$work/root
id=$$
hostNs=lfdh$id
cameraNs=lfdc$id
hostIf=lfh$id
cameraIf=lfc$id
vcamPid=

# Mounts left below the root (none, when every command ran in its own mount namespace).
mounts_below_root() { findmnt -rn -o TARGET | grep -F "$rootfs/" || true; }
cleanup() {
    local status=$?
    if [ -n "$vcamPid" ]; then
        kill "$vcamPid" 2>/dev/null || true
        wait "$vcamPid" 2>/dev/null || true
    fi
    ip netns delete "$hostNs" 2>/dev/null || true
    ip netns delete "$cameraNs" 2>/dev/null || true
    if [ -n "$(mounts_below_root)" ]; then
        echo "fresh_debian_check: still mounted below $rootfs, not removed:" >&2
        mounts_below_root >&2
    elif [ "${KEEP_ROOT:-0}" != 1 ]; then
        rm -rf "$rootfs"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The first mirror of the Debian archive that this machine's apt uses for $suite, and the
# suites it uses from each Debian URI ($suite, $suite-updates, $suite-security), from one-line
# and deb822 source lists alike, as "URI SUITE" lines.
debian_sources() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk -v s="$suite" '$1 == "deb" {
            i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
            if ($(i + 1) ~ "^" s "(-updates|-security)?(/updates)?$") print $i, $(i + 1) }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v s="$suite" 'function flush() {
                if (types ~ /(^| )deb( |$)/)
                    for (u in uris) for (t in suites)
                        if (suites[t] ~ "^" s "(-updates|-security)?$") print uris[u], suites[t]
                types = ""; delete uris; delete suites }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types) }
            /^URIs:/ { for (i = 2; i <= NF; i++) uris[i] = $i }
            /^Suites:/ { for (i = 2; i <= NF; i++) suites[i] = $i }
            END { flush() }' "$file"
    done
}
sources=$(debian_sources | awk '!seen[$0]++')
mirror=$(awk -v s="$suite" '$2 == s { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || fail "no Debian mirror for $suite in /etc/apt/sources.list*"

# Runs a command in the root with its own mount namespace: /proc, /sys (of the caller's
# network namespace) and /dev are mounted for it and go away with it. Each step execs the
# next, so a command started in the background is the process that $! names.
root_command() {
    root_cmd=(unshare --mount --propagation private -- /bin/sh -c '
        r=$1; shift
        mount -t proc proc "$r/proc" && mount -t sysfs sysfs "$r/sys" &&
            mount --rbind /dev "$r/dev" || exit 125
        exec chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"' sh "$rootfs")
}
in_root() { "${root_cmd[@]}" "$@"; }
in_host_root() { ip netns exec "$hostNs" "${root_cmd[@]}" "$@"; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
rootfs=$work/root
root_command
exec > >(tee "$work/transcript.log") 2>&1

say "Packages"
if [ -n "${DEBS:-}" ]; then
    debs=$(cd "$DEBS" && pwd)
else
    bash "$root/scripts/packages.sh" "$build" "$work/debs"
    debs=$work/debs
fi
ls -l "$debs"/*.deb

say "A fresh Debian 12 root ($suite, minbase) from $mirror"
[ -z "$(mounts_below_root)" ] || fail "$rootfs has mounts below it"
rm -rf "$rootfs"
# debootstrap mounts /proc and /sys in the root while it installs: in a mount namespace of its
# own, those mounts go away with it even when it is stopped half-way.
bootstrap=(unshare --mount --propagation private -- debootstrap --variant=minbase)
if [ -n "$cache" ]; then
    mkdir -p "$cache/archives/partial"
    tarball=$cache/$suite-minbase.tar.gz
    if [ ! -f "$tarball" ]; then
        "${bootstrap[@]}" --make-tarball="$tarball" "$suite" "$work/tarball" "$mirror"
        rm -rf "$work/tarball"
    fi
    bootstrap+=(--unpack-tarball="$tarball")
fi
"${bootstrap[@]}" "$suite" "$rootfs" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    fail "debootstrap failed: $(tail -n 20 "$work/debootstrap.log")"
tail -n 1 "$work/debootstrap.log"
awk '{ print "deb", $1, $2, "main" }' <<<"$sources" >"$rootfs/etc/apt/sources.list"
cat "$rootfs/etc/apt/sources.list"
cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
# Nothing installed here may start a service.
printf '#!/bin/sh\nexit 101\n' >"$rootfs/usr/sbin/policy-rc.d"
chmod 755 "$rootfs/usr/sbin/policy-rc.d"

say "Only the packages and the client sources go into the root"
mkdir -p "$rootfs/root/lumenar/debs" "$rootfs/root/lumenar/client"
cp "$debs"/*.deb "$rootfs/root/lumenar/debs/"
cp "$root"/tests/packaging/consumer/* "$rootfs/root/lumenar/client/"
ls "$rootfs/root/lumenar/debs" "$rootfs/root/lumenar/client"
if [ -n "$cache" ]; then
    cp "$cache"/archives/*.deb "$rootfs/var/cache/apt/archives/" 2>/dev/null || true
fi

say "apt-get install ./*.deb build-essential pkg-config cmake"
in_root apt-get update -q
in_root sh -c 'cd /root/lumenar/debs && apt-get install -y -q --no-install-recommends \
    ./*.deb build-essential pkg-config cmake gstreamer1.0-tools'
if [ -n "$cache" ]; then
    cp "$rootfs"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true
fi
in_root dpkg-query -W -f '${Package} ${Version} ${Status}\n' \
    libportix0 libportix-dev lumenar-tools lumenar-gui gstreamer1.0-portix python3-portix || true

say "Building the clients in the root"
in_root sh -exc 'cd /root/lumenar/client
    cc -std=c11 -Wall -Wextra -Werror -o pkgconfig-client client.c $(pkg-config --cflags --libs portix)
    cmake -S . -B cmake-build >/dev/null
    cmake --build cmake-build
    ldd pkgconfig-client | grep portix'
in_root sh -exc 'gst-inspect-1.0 portixsrc >/tmp/portixsrc.txt
    head -n 12 /tmp/portixsrc.txt
    if dpkg-query -W python3-portix >/dev/null 2>&1; then
        python3 -c "import portix; print(portix.__file__)"
    fi'

say "The packaged virtual camera in namespace $cameraNs, the clients in $hostNs (veth)"
# shellcheck source=scripts/camera-link.sh
source "$root/scripts/camera-link.sh"
camera_link_up "$hostNs" "$cameraNs" "$hostIf" "$cameraIf" 10.217.0 || fail "no network namespaces"
ip netns exec "$cameraNs" "${root_cmd[@]}" vcam --interface "$cameraIf" --width 320 --height 240 \
    --fps 100 >"$work/vcam.log" 2>&1 &
vcamPid=$!
wait_for_camera "$work/vcam.log" "$vcamPid" || fail "the camera did not start: $(cat "$work/vcam.log")"
cat "$work/vcam.log"

say "portix list (from the root)"
in_host_root portix list
status=0
for client in pkgconfig-client cmake-build/client; do
    say "$client $frames"
    in_host_root /root/lumenar/client/$client "$frames" || status=1
done
[ "$status" -eq 0 ] || fail "a client did not grab its frames"
say "Both clients built and grabbed $frames frames from the packaged camera on a fresh Debian 12"
