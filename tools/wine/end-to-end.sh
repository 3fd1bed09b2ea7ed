#!/usr/bin/env bash
# vistafold.exe under Wine against the Linux emulated phone, through a Windows serial
# port, in both cable modes: list the gallery, download every file byte for byte,
# upload one and read it back.
#
#   tools/wine/end-to-end.sh WINDOWS_BUILD LINUX_BUILD
#
# Runs inside the prefix of tools/wine/pass.sh (WINEPREFIX set and booted); the phone's
# device becomes COM$VISTAFOLD_E2E_COM (default 5).
set -uo pipefail

windows_build=$(realpath "$1")
linux_build=$(realpath "$2")
com=${VISTAFOLD_E2E_COM:-5}
: "${WINEPREFIX:?run this from tools/wine/pass.sh}"
run="$(dirname "$(realpath "$0")")/run.sh"
tool=$windows_build/tools/cli/vistafold.exe
emulator=$linux_build/tools/emulator/vistafold-emulator

work=$(mktemp -d "${TMPDIR:-/tmp}/vistafold-e2e.XXXXXX")
phone_pid=
cleanup() {
  [[ -n "$phone_pid" ]] && kill "$phone_pid" 2>/dev/null && wait "$phone_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >>"$work/log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
    tail -n 20 "$work/log" >&2
  fi
}

vistafold() {  # the tool under Wine, on the phone's COM port
  "$run" "$tool" --com "$com" --mode "$mode" "$@"
}

lists_every_name() {
  # The frame log's name lies beyond the code page too.
  local log="$work/Empfang ü.log"
  rm -f "$log"
  vistafold --in-log "$log" tree / >"$work/tree.txt" || return 1
  grep -q '^[0-9:]*-- \[1E\]' "$log" || { echo "no received frames in $log"; return 1; }
  local name
  while IFS= read -r name; do
    grep -qF -- "$name" "$work/tree.txt" || { echo "tree lacks $name"; cat "$work/tree.txt"; return 1; }
  done < <(cd "$work/gallery" && find . -mindepth 1 -printf '%f\n')
}

downloads_every_file() {
  rm -rf "$work/download"
  mkdir "$work/download"
  vistafold get -r / "$work/download" && diff -r "$work/gallery" "$work/download/$(ls "$work/download")"
}

uploads_and_reads_back() {
  # A name beyond the code page, to see it cross the command line and the file system.
  local name="Überweisung.bin"
  head -c 2345 /dev/urandom >"$work/$name"
  vistafold put "$work/$name" /Pictures &&
    cmp "$work/$name" "$work/gallery/Pictures/$name" &&
    vistafold get "/Pictures/$name" "$work/read-back.bin" &&
    cmp "$work/$name" "$work/read-back.bin"
}

for mode in dau9p dlr3; do
  rm -rf "$work/gallery"
  mkdir -p "$work/gallery/Pictures/Holiday 2003" "$work/gallery/Tones"
  head -c 10000 /dev/urandom >"$work/gallery/Pictures/big.bin"
  head -c 777 /dev/urandom >"$work/gallery/Pictures/Holiday 2003/Grüße.bmp"
  head -c 1 /dev/urandom >"$work/gallery/Tones/one-byte.mid"
  head -c 4096 /dev/urandom >"$work/gallery/Tones/ring.amr"

  mode_flag=()
  [[ $mode == dlr3 ]] && mode_flag=(--dlr3)
  rm -f "$work/phone"
  "$emulator" --gallery "$work/gallery" --writable --link "$work/phone" "${mode_flag[@]}" \
    </dev/null >"$work/emulator-$mode.txt" 2>&1 &
  phone_pid=$!
  for _ in $(seq 100); do [[ -e "$work/phone" ]] && break; sleep 0.05; done
  ln -sfn "$work/phone" "$WINEPREFIX/dosdevices/com$com"

  check "$mode: the tree lists every object" lists_every_name
  check "$mode: every file downloads byte for byte" downloads_every_file
  check "$mode: an upload reads back the same" uploads_and_reads_back

  kill "$phone_pid"
  wait "$phone_pid" 2>/dev/null
  phone_pid=
done

echo "end-to-end: $passed passed, $failed failed"
((failed == 0))
