#!/usr/bin/env bash
# packages.sh BUILD_DIR [OUT_DIR]: builds the suite's Debian packages from a built tree
# (cpack) and checks them: the files of each package, their Depends, no RUNPATH into the build
# tree, the desktop entries, C clients built with pkg-config and with find_package(Portix)
# against the packages unpacked into a scratch root and run there (as root, where network
# namespaces can be made, they grab frames from the unpacked virtual camera over a veth pair;
# otherwise that step is skipped, and fails under CI=true), and that apt resolves their
# dependencies (apt-get --simulate: nothing is installed). FRAMES: frames each client grabs
# (default 20).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=${2:-$build/packages}

fail() {
    echo "packages: $*" >&2
    exit 1
}
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

version=$(cache_value CMAKE_PROJECT_VERSION)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
arch=$(dpkg --print-architecture)
[ -n "$version" ] && [ -n "$libdir" ] || fail "$build is not a configured build tree"

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
if ! (cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1); then
    cat "$out/cpack.log" >&2
    fail "cpack failed"
fi

deb() { echo "$out/$1_${version}_${arch}.deb"; }
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's#^\./#/#'; }
expect_files() {
    local package=$1 listing
    shift
    [ -f "$(deb "$package")" ] || fail "no package $(basename "$(deb "$package")")"
    listing=$(contents "$package")
    for file in "$@"; do
        grep -qx -- "$file" <<<"$listing" || fail "$package lacks $file"
    done
}
expect_depends() {
    local package=$1 depends
    shift
    depends=$(dpkg-deb -f "$(deb "$package")" Depends)
    for wanted in "$@"; do
        grep -qE "(^|, )$wanted( |,|$)" <<<"$depends" ||
            fail "$package: Depends '$depends' lacks $wanted"
    done
    echo "$package: Depends: $depends"
}

lib=/usr/$libdir
expect_files libportix0 "$lib/libportix.so.0" "$lib/libportix.so.$version" \
    "$lib/liblumenar_platform.so.0" "$lib/libsvpath.so.0" "$lib/liblaneif.so.0" \
    "$lib/libsvpathsetup.so.0" "$lib/liblanedrivesetup.so.0" "$lib/libgenicam.so.0"
expect_files libportix-dev /usr/include/portix/api/Portix.h "$lib/libportix.so" \
    "$lib/pkgconfig/portix.pc" "$lib/cmake/Portix/PortixConfig.cmake" \
    "$lib/cmake/Portix/PortixConfigVersion.cmake" "$lib/cmake/Portix/PortixTargets.cmake"
expect_files lumenar-tools /usr/bin/portix /usr/bin/vcam /usr/bin/cvxreg-server \
    "$lib/libclserCVX.so.0" /usr/share/lumenar/inf/svpathd.inf \
    /usr/share/lumenar/inf/svpathdm.inf /usr/share/lumenar/inf/lanedrive.inf \
    /usr/share/man/man1/portix.1.gz /usr/share/man/man1/vcam.1.gz \
    /usr/share/man/man1/cvxreg-server.1.gz
expect_files lumenar-gui /usr/bin/snapview /usr/bin/snapview-remote /usr/bin/nodescope \
    /usr/bin/addrset /usr/bin/bindwright "$lib/libnodescope.so.0" \
    "$lib/liblumenar_components.so.0" "$lib/liblumenar_proptree.so.0" \
    /usr/libexec/lumenar/regcomponent /usr/share/applications/snapview.desktop \
    /usr/share/icons/hicolor/scalable/apps/snapview.svg \
    /usr/share/applications/addrset.desktop /usr/share/icons/hicolor/scalable/apps/addrset.svg \
    /usr/share/applications/bindwright.desktop \
    /usr/share/icons/hicolor/scalable/apps/bindwright.svg \
    /usr/share/polkit-1/actions/org.lumenar.bindwright.policy \
    /usr/share/lumenar/genicam/xml/TransportLayers/Vorn/TLCGigE_VORN_v1_0.xml \
    /usr/share/man/man1/snapview.1.gz /usr/share/man/man1/snapview-remote.1.gz \
    /usr/share/man/man1/nodescope.1.gz /usr/share/man/man1/addrset.1.gz \
    /usr/share/man/man1/bindwright.1.gz
# GStreamer loads plugins from its own folder only (a tree configured with a libdir outside
# it would package a plugin that gst-inspect never finds).
expect_files gstreamer1.0-portix "$(pkg-config --variable=pluginsdir gstreamer-1.0)/libgstportix.so"
# The Python module is packaged when the tree built it.
packages=(libportix0 libportix-dev lumenar-tools lumenar-gui gstreamer1.0-portix)
if compgen -G "$build/python/portix*.so" >/dev/null; then
    packages+=(python3-portix)
    [ -f "$(deb python3-portix)" ] || fail "no package $(basename "$(deb python3-portix)")"
    contents python3-portix | grep -qE '^/usr/lib/python3/dist-packages/portix\..*\.so$' ||
        fail "python3-portix lacks the module below /usr/lib/python3/dist-packages"
fi

# The development package holds the public headers and nothing else below include/.
headers=$(contents libportix-dev | grep '^/usr/include/.*\.h$' | sed 's#^/usr/include/##' | sort)
public=$(cd "$build/public-include" && find . -name '*.h' | sed 's#^\./##' | sort)
[ "$headers" = "$public" ] || fail "the headers of libportix-dev differ from the public set:
$(diff <(echo "$public") <(echo "$headers") || true)"
if contents libportix0 | grep -q "^$lib/libportix.so$"; then
    fail "libportix0 holds the unversioned libportix.so (it belongs to libportix-dev)"
fi

expect_depends libportix0 libc6 libstdc\\+\\+6
expect_depends libportix-dev "libportix0 \\(= $version\\)"
expect_depends lumenar-tools "libportix0 \\(= $version\\)" libtiff6
expect_depends lumenar-gui "libportix0 \\(= $version\\)" "lumenar-tools \\(= $version\\)" \
    libqt6widgets6
expect_depends gstreamer1.0-portix "libportix0 \\(= $version\\)" libgstreamer1.0-0
recommends=$(dpkg-deb -f "$(deb lumenar-gui)" Recommends)
grep -qE '(^|, )pkexec( |,|$)' <<<"$recommends" ||
    fail "lumenar-gui: Recommends '$recommends' lacks pkexec (its desktop entry uses it)"
for package in lumenar-tools lumenar-gui; do
    for script in postinst prerm; do
        dpkg-deb -I "$(deb "$package")" "$script" >/dev/null 2>&1 ||
            fail "$package has no $script"
    done
done
if [[ " ${packages[*]} " == *" python3-portix "* ]]; then
    expect_depends python3-portix "libportix0 \\(= $version\\)" python3-numpy
fi

# Unpacked into a scratch root: no ELF file may carry a RUNPATH or RPATH to an absolute
# folder (the build tree least of all).
stage=$out/root
for package in "${packages[@]}"; do
    dpkg-deb -x "$(deb "$package")" "$stage"
done
while IFS= read -r -d '' file; do
    if file -b "$file" | grep -q '^ELF'; then
        paths=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
        if grep -q '/' <<<"${paths//\$ORIGIN/}"; then
            fail "${file#"$stage"} has the search path $paths"
        fi
    fi
done < <(find "$stage" -type f -print0)

# Every desktop entry passes the freedesktop.org checks (hints are not errors).
while IFS= read -r -d '' entry; do
    desktop-file-validate "$entry" >"$out/desktop.log" 2>&1 ||
        fail "${entry#"$stage"} is not a valid desktop entry: $(cat "$out/desktop.log")"
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    program=${exec_line#pkexec }
    program=${program%% *}
    [ -x "$stage/usr/bin/${program##*/}" ] || fail "${entry#"$stage"} starts $program, not installed"
done < <(find "$stage/usr/share/applications" -name '*.desktop' -print0)

# Clients of the unpacked packages, none of which sees the source tree: they include only the
# installed headers (image_client also as C++).
consumer=$root/tests/packaging/consumer
export PKG_CONFIG_PATH=$stage$lib/pkgconfig
export LD_LIBRARY_PATH=$stage$lib
export LUMENAR_USER_REGISTRY=$out/registry/user LUMENAR_SYSTEM_REGISTRY=$out/registry/system
for client in client image_client; do
    # shellcheck disable=SC2046
    cc -std=c11 -Wall -Wextra -Werror -o "$out/pkgconfig-$client" "$consumer/$client.c" \
        $(pkg-config --cflags --libs portix) || fail "$client.c does not build with pkg-config"
done
# shellcheck disable=SC2046
c++ -std=c++17 -x c++ -Wall -Wextra -Werror -fsyntax-only "$consumer/image_client.c" \
    $(pkg-config --cflags portix) || fail "the public headers do not compile as C++"
"$out/pkgconfig-client" || fail "the pkg-config client failed"
"$out/pkgconfig-image_client" || fail "the image requests failed"
cmake -S "$consumer" -B "$out/cmake-client" \
    -DCMAKE_PREFIX_PATH="$stage/usr" >"$out/cmake-client.log" 2>&1 ||
    fail "the CMake client does not configure: $(cat "$out/cmake-client.log")"
cmake --build "$out/cmake-client" >>"$out/cmake-client.log" 2>&1 ||
    fail "the CMake client does not build: $(cat "$out/cmake-client.log")"
"$out/cmake-client/client" || fail "the CMake client failed"
"$out/cmake-client/image_client" || fail "the CMake image client failed"

# Both clients grab from the unpacked virtual camera: the camera in a network namespace of its
# own, the clients in another, joined by a veth pair; the capture filter installed in the
# scratch store by the unpacked portix, as the tools package does on installation.
grab_reason=
if [ "$(id -u)" -ne 0 ]; then
    grab_reason="not running as root"
elif ! command -v ip >/dev/null; then
    grab_reason="no ip command"
fi
grabNs=lpkh$$
cameraNs=lpkc$$
vcamPid=
stop_camera() {
    if [ -n "$vcamPid" ]; then
        kill "$vcamPid" 2>/dev/null || true
        wait "$vcamPid" 2>/dev/null || true
        vcamPid=
    fi
    ip netns delete "$grabNs" 2>/dev/null || true
    ip netns delete "$cameraNs" 2>/dev/null || true
}
trap stop_camera EXIT
# shellcheck source=scripts/camera-link.sh
source "$root/scripts/camera-link.sh"
if [ -z "$grab_reason" ] &&
    ! camera_link_up "$grabNs" "$cameraNs" lpkh0 lpkc0 10.216.0 2>"$out/netns.log"; then
    grab_reason="cannot make network namespaces: $(cat "$out/netns.log")"
fi
if [ -n "$grab_reason" ]; then
    [ "${CI:-}" != true ] || fail "the clients must grab under CI, but $grab_reason"
    echo "packages: the clients did not grab from the virtual camera: $grab_reason"
else
    ip netns exec "$cameraNs" "$stage/usr/bin/vcam" --interface lpkc0 --width 160 --height 120 \
        --fps 200 >"$out/vcam.log" 2>&1 &
    vcamPid=$!
    wait_for_camera "$out/vcam.log" "$vcamPid" || fail "the unpacked camera did not start: $(cat "$out/vcam.log")"
    ip netns exec "$grabNs" "$stage/usr/bin/portix" setup install >/dev/null ||
        fail "the unpacked portix cannot install the capture filter"
    for client in "$out/pkgconfig-client" "$out/cmake-client/client"; do
        ip netns exec "$grabNs" "$client" "${FRAMES:-20}" ||
            fail "${client#"$out"/} did not grab from the virtual camera"
    done
    stop_camera
fi
if [[ " ${packages[*]} " == *" python3-portix "* ]]; then
    PYTHONPATH=$stage/usr/lib/python3/dist-packages /usr/bin/python3 -c \
        'import portix, sys; sys.exit(0 if callable(portix.open) else 1)' ||
        fail "the unpacked Python module does not import"
fi

# Every dependency resolves from the system's package sources (simulation only).
(cd "$out" && apt-get install --simulate -o Debug::NoLocking=1 ./*.deb >"$out/apt.log" 2>&1) ||
    fail "apt cannot install the packages: $(tail -n 20 "$out/apt.log")"
grep -q '^Inst libportix0 ' "$out/apt.log" || fail "apt would not install libportix0"
echo "packages: $(ls "$out"/*.deb | wc -l) packages built and checked in $out"
