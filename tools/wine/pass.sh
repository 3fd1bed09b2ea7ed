#!/usr/bin/env bash
# The Windows test pass: every suite of the Windows build under Wine, then the tool
# against the Linux emulated phone through a Windows serial port.
#
#   tools/wine/pass.sh WINDOWS_BUILD LINUX_BUILD
#
# One Wine prefix is made for the pass, booted once, kept up by one wineserver and
# removed afterwards. Serial lines are pseudo-terminals that the prefix maps to COM
# ports (dosdevices/comN): COM7 and COM8 are the two ends of one line, for the serial
# port's own tests.
set -euo pipefail

windows_build=$(realpath "$1")
linux_build=$(realpath "$2")
here=$(dirname "$(realpath "$0")")

preload=$linux_build/tools/wine/vistafold-pty-modem-lines.so
for need in wine wineboot wineserver socat "$preload"; do
  command -v "$need" >/dev/null || [[ -e "$need" ]] || { echo "pass.sh: $need is missing" >&2; exit 1; }
done

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vistafold-wine.XXXXXX")
export WINEPREFIX
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" VISTAFOLD_WINE_PRELOAD=$preload
line_pids=()
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  for pid in "${line_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

started=$(date +%s)
wineboot --init </dev/null >/dev/null 2>&1
# One server for the whole pass, not one per program.
wineserver -p </dev/null >/dev/null 2>&1
echo "Wine prefix booted in $(( $(date +%s) - started )) s: $WINEPREFIX"

# map_com N PATH: COMn of this prefix opens the device PATH.
map_com() {
  ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
}

# A serial line between COM7 and COM8.
mkdir -p "$WINEPREFIX/lines"
socat pty,raw,echo=0,link="$WINEPREFIX/lines/a" pty,raw,echo=0,link="$WINEPREFIX/lines/b" \
  </dev/null >/dev/null 2>&1 &
line_pids+=($!)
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
