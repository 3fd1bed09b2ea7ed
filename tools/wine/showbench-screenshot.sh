#!/usr/bin/env bash
# Takes the README's picture of Showbench's Win32 window after Read Gallery: under Wine with
# its X11 driver on Xvfb (the tests' null driver draws into memory only), against the
# emulated phone on a linked pair of COM ports.
#
#   tools/wine/showbench-screenshot.sh WINDOWS_BUILD LINUX_BUILD [OUT.png]
set -euo pipefail

if [[ -z "${VISTAFOLD_ON_XVFB:-}" ]]; then
  VISTAFOLD_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
windows_build=$(realpath "$1")
linux_build=$(realpath "$2")
out=$(realpath -m "${3:-docs/showbench-windows.png}")
here=$(dirname "$(realpath "$0")")
source "$here/prefix.sh" "$linux_build"

# Windows on the X server.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d x11 /f </dev/null >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1

lay_line phone 9 10
export VISTAFOLD_EMULATOR_LINES=9:10
"$here/run.sh" regsvr32 /s "$windows_build/automation/Vistafold.dll"
mkdir -p "$(dirname "$out")"
"$here/run.sh" "$windows_build/demo/showbench-screenshot.exe" "Z:$out"
echo "wrote $out"
