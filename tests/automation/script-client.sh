#!/usr/bin/env bash
# A script client under Wine against the Linux emulated phone: registers Vistafold.dll with
# regsvr32, and WalkGallery.vbs (run by cscript) creates "Tessel.Vistafold", opens the phone
# on a COM port, walks to a file and downloads it; the file must arrive byte for byte. Then
# FailedDownload.vbs opens the port by its name, fails a download and reads the reason.
#
#   tests/automation/script-client.sh WINDOWS_BUILD LINUX_BUILD
#
# Runs inside a booted Wine prefix (WINEPREFIX set, as the Windows test pass does; without
# one, or without the Linux build's emulator, it reports itself skipped); the phone's
# device becomes COM$VISTAFOLD_SCRIPT_COM (default 6). The Windows build's ctest runs it.
set -uo pipefail

windows_build=$(realpath "$1")
linux_build=$(realpath -m "$2")
com=${VISTAFOLD_SCRIPT_COM:-6}
here=$(dirname "$(realpath "$0")")
library=$windows_build/automation/Vistafold.dll
emulator=$linux_build/tools/emulator/vistafold-emulator
# Exit status 77: skipped, for want of what the test needs.
if [[ -z "${WINEPREFIX:-}" ]]; then
  echo "script-client: skipped: no Wine prefix of a test pass (WINEPREFIX)" >&2
  exit 77
fi
if [[ ! -x $emulator ]]; then
  echo "script-client: skipped: no Linux emulated phone at $emulator" >&2
  exit 77
fi
# Wine with the pass's preload, which lets it wait for serial events on pseudo-terminals.
run_wine() {
  LD_PRELOAD=${VISTAFOLD_WINE_PRELOAD:-} WINEDEBUG=${WINEDEBUG:--all} wine "$@"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vistafold-script.XXXXXX")
phone_pid=
cleanup() {
  [[ -n "$phone_pid" ]] && kill "$phone_pid" 2>/dev/null && wait "$phone_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/gallery/Pictures/Holiday 2003" "$work/gallery/Tones"
head -c 10000 /dev/urandom >"$work/gallery/Pictures/Holiday 2003/beach.bmp"
head -c 300 /dev/urandom >"$work/gallery/Tones/ring.mid"
"$emulator" --gallery "$work/gallery" --link "$work/phone" </dev/null >"$work/emulator.txt" 2>&1 &
phone_pid=$!
for _ in $(seq 100); do [[ -e "$work/phone" ]] && break; sleep 0.05; done
ln -sfn "$work/phone" "$WINEPREFIX/dosdevices/com$com"

run_wine regsvr32 /s "$(winepath -w "$library")" || { echo "script-client: regsvr32 failed" >&2; exit 1; }
if ! run_wine cscript //nologo "$(winepath -w "$here/WalkGallery.vbs")" "$com" "Pictures/Holiday 2003/beach.bmp" \
  "$(winepath -w "$work/beach.bmp")" >"$work/script.txt" 2>&1; then
  echo "script-client: the script failed:" >&2
  cat "$work/script.txt" >&2
  exit 1
fi
if ! cmp "$work/gallery/Pictures/Holiday 2003/beach.bmp" "$work/beach.bmp"; then
  echo "script-client: the downloaded file differs" >&2
  exit 1
fi
# A failed download: the script reads why through LastErrorText, and nothing is written.
if ! run_wine cscript //nologo "$(winepath -w "$here/FailedDownload.vbs")" "$com" \
  "$(winepath -w "$work/folder.bin")" >"$work/failure.txt" 2>&1; then
  echo "script-client: the failure script failed:" >&2
  cat "$work/failure.txt" >&2
  exit 1
fi
reason=$(tr -d '\r' <"$work/failure.txt")
if [[ $reason != "reason: "?* ]] || [[ -e "$work/folder.bin" ]]; then
  echo "script-client: the failed download gave no reason, or left a file: $reason" >&2
  exit 1
fi
run_wine regsvr32 /s /u "$(winepath -w "$library")"
echo "script-client: a script walked the gallery and downloaded a file byte for byte; a failed download's $reason"
