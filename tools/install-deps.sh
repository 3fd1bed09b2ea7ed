#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing.
set -euo pipefail

packages=(
  g++ make cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libpng-dev
  libfuse3-dev fuse3  # vistafold mount
  mingw-w64-tools  # widl: the type library of the Windows build
  dpkg-dev lintian man-db  # make package: dependencies by dpkg-shlibdeps; lintian and man check the packages and pages
  qt6-base-dev qt6-qpa-plugins xvfb xauth fonts-dejavu-core  # Showbench, its tests and its picture
  # The Windows build and its tests under Wine
  g++-mingw-w64-x86-64-posix googletest wine wine64 socat
  g++-mingw-w64-i686-posix python3  # the 32-bit Windows build, and its check (it is not run)
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
