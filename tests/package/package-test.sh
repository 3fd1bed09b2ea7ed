#!/usr/bin/env bash
# package-test.sh BUILD TEST_FOLDER
#
# Builds the Debian packages from the build BUILD with CPack and has lintian check them (no
# errors allowed). Then, in a mount namespace of its own, it lays a copy-on-write layer
# over this system's file system and, chrooted there, installs the packages with dpkg
# (their computed dependencies met by what this system has), uses them as a user would
# (vistafold --emulator info; a host program built from the -dev package through pkg-config
# and through CMake creates the control by its ProgID), removes them again, and checks that
# nothing of them is left. The layer, and with it everything dpkg did, goes when the
# namespace ends; this system is not touched.
set -euo pipefail

if [[ ${1:-} == --inside ]]; then
    inside=1
    work=$2
    here=$3
else
    inside=0
    build=$(cd "$1" && pwd)
    here=$(cd "$2" && pwd)
fi

fail() {
    echo "package test: $*" >&2
    exit 1
}

# -- inside the namespace -------------------------------------------------------------------
if ((inside)); then
    root=$work/root
    layers=$work/layers
    mkdir -p "$root" "$layers"
    mount -t tmpfs tmpfs "$layers"
    mkdir "$layers/upper" "$layers/work"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    chmod 1777 "$root/tmp"
    mkdir "$root/tmp/packages" "$root/tmp/host"
    cp "$work"/packages/*.deb "$root/tmp/packages/"
    cp "$here/host.cpp" "$root/tmp/host/"
    cat >"$root/tmp/host/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(host CXX)
find_package(Vistafold 0.1 REQUIRED)
add_executable(host host.cpp)
target_link_libraries(host PRIVATE Vistafold::Com)
EOF

    base_env=(LC_ALL=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    as_root() { chroot "$root" /usr/bin/env -i "${base_env[@]}" HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
    # A user of the machine, with no registry of their own.
    as_user() { chroot --userspec=nobody:nogroup "$root" /usr/bin/env -i "${base_env[@]}" HOME=/nonexistent "$@"; }

    # The man-db trigger would rebuild the index of every manual page on the system.
    echo "man-db man-db/auto-update boolean false" | as_root debconf-set-selections

    echo "== dpkg -i"
    as_root sh -c 'dpkg -i /tmp/packages/*.deb'
    registry=$root/var/lib/vistafold/registry
    [[ -f $registry ]] || fail "installing registered nothing in /var/lib/vistafold/registry"
    grep -q '^\[HKEY_CLASSES_ROOT\\Tessel.Vistafold\\CLSID\]$' "$registry" || fail "Tessel.Vistafold is not registered"

    echo "== vistafold --emulator info, as a user"
    info=$(as_user vistafold --emulator info)
    echo "$info"
    grep -q '^model *6610$' <<<"$info" || fail "vistafold --emulator info did not reach the emulated phone"

    echo "== what else the packages bring"
    as_root man -w vistafold vistafold-emulator vistafold-regsvr Showbench
    as_root bash -c 'source /usr/share/bash-completion/completions/vistafold && complete -p vistafold'
    [[ -f $root/usr/share/applications/showbench.desktop && -f $root/usr/share/icons/hicolor/scalable/apps/showbench.svg ]] ||
        fail "Showbench's desktop entry or icon is missing"

    echo "== a host built through pkg-config, run by a user"
    as_root sh -c 'g++ -std=c++20 -o /tmp/host-pkg-config /tmp/host/host.cpp $(pkg-config --cflags --libs vistafold)'
    as_user /tmp/host-pkg-config

    echo "== a host built through CMake, run by a user"
    as_root cmake -S /tmp/host -B /tmp/host-build -Wno-dev >/dev/null
    as_root cmake --build /tmp/host-build >/dev/null
    as_user /tmp/host-build/host

    echo "== dpkg --purge"
    as_root dpkg --purge libvistafold-dev showbench vistafold
    [[ ! -e $root/var/lib/vistafold ]] || fail "the machine's registry was left behind: $(ls -la "$root/var/lib/vistafold")"

    # Whatever the layer holds now that this system does not: files (other than dpkg's
    # books and the caches the system keeps) and folders.
    leftovers=$(cd "$layers/upper" && find . -mindepth 1 | sed 's|^\./||' | while read -r path; do
        if [[ -d $layers/upper/$path && ! -L $layers/upper/$path ]]; then
            [[ -e /$path ]] || echo "$path/"
        elif ! grep -Eq '^(var/lib/dpkg/|var/log/dpkg\.log$|var/cache/debconf/|var/cache/man/|etc/ld\.so\.cache$|usr/share/icons/hicolor/icon-theme\.cache$|usr/share/applications/mimeinfo\.cache$)' <<<"$path"; then
            echo "$path"
        fi
    done)
    [[ -z $leftovers ]] || fail "removing the packages left behind:"$'\n'"$leftovers"
    echo "nothing left behind"
    exit 0
fi

# -- outside ----------------------------------------------------------------------------------
if [[ $(id -u) -ne 0 ]] || ! command -v unshare >/dev/null || ! command -v lintian >/dev/null; then
    echo "package test: needs root (for a mount namespace), unshare and lintian; skipped"
    exit 77
fi
work=$(mktemp -d /tmp/vistafold-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
started=$SECONDS

echo "== cpack"
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack failed"
fi
packed=$SECONDS
shopt -s nullglob
debs=("$work"/packages/*.deb)
((${#debs[@]} == 3)) || fail "expected three packages, got: ${debs[*]##*/}"
for deb in "${debs[@]}"; do
    echo "${deb##*/}: Depends: $(dpkg-deb -f "$deb" Depends)"
done
# Computed from the programs' libraries, not written by hand.
dpkg-deb -f "$work"/packages/vistafold_*.deb Depends | grep -q 'libc6 (>= ' || fail "vistafold's dependencies were not computed"
dpkg-deb -f "$work"/packages/showbench_*.deb Depends | grep -q 'libqt6widgets6' || fail "showbench does not depend on Qt"

echo "== lintian"
lintian --fail-on error --allow-root --tag-display-limit 0 "${debs[@]}" || fail "lintian reports errors"
linted=$SECONDS

unshare --mount --propagation private "$0" --inside "$work" "$here"
echo "package test: cpack $((packed - started)) s, lintian $((linted - packed)) s," \
     "install, use and remove $((SECONDS - linted)) s"
