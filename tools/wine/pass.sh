#!/usr/bin/env bash
# The Windows test pass: every suite of the Windows build under Wine, then the tool
# against the Linux emulated phone through a Windows serial port.
#
#   tools/wine/pass.sh WINDOWS_BUILD LINUX_BUILD
#
# Serial lines are pseudo-terminals that the pass's prefix maps to COM ports: COM7 and
# COM8 are the two ends of one line (socat), for the serial port's own tests; the
# end-to-end run puts the emulated phone on COM5.
set -euo pipefail

windows_build=$(realpath "$1")
linux_build=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
source "$here/prefix.sh" "$linux_build"

mkdir -p "$WINEPREFIX/lines"
socat pty,raw,echo=0,link="$WINEPREFIX/lines/a" pty,raw,echo=0,link="$WINEPREFIX/lines/b" \
  </dev/null >/dev/null 2>&1 &
background_pids+=($!)
for _ in $(seq 100); do
  [[ -e "$WINEPREFIX/lines/a" && -e "$WINEPREFIX/lines/b" ]] && break
  sleep 0.05
done
map_com 7 "$WINEPREFIX/lines/a"
map_com 8 "$WINEPREFIX/lines/b"
export VISTAFOLD_TEST_COM_LINE=7,8

status=0
(cd "$windows_build" && ctest --output-on-failure -j "${JOBS:-2}") || status=1
VISTAFOLD_E2E_COM=5 "$here/end-to-end.sh" "$windows_build" "$linux_build" || status=1
exit $status
