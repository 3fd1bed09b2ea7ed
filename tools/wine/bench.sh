#!/usr/bin/env bash
# The 10,000-byte download at 115200 baud through Wine's serial port, in both cable
# modes, beside the same download on Linux (bench_Transfer of the Linux build).
#
#   tools/wine/bench.sh WINDOWS_BUILD LINUX_BUILD
set -euo pipefail

windows_build=$(realpath "$1")
linux_build=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
source "$here/prefix.sh" "$linux_build"

gallery=$WINEPREFIX/bench-gallery
mkdir -p "$gallery"
head -c 10000 /dev/urandom >"$gallery/bench.bin"

echo "== Windows build under Wine, COM9"
for mode in dau9p dlr3; do
  flags=()
  [[ $mode == dlr3 ]] && flags=(--dlr3)
  rm -f "$WINEPREFIX/phone"
  "$linux_build/tools/emulator/vistafold-emulator" --baud 115200 --gallery "$gallery" \
    --link "$WINEPREFIX/phone" "${flags[@]}" </dev/null >/dev/null 2>&1 &
  phone=$!
  background_pids+=($phone)
  for _ in $(seq 100); do [[ -e "$WINEPREFIX/phone" ]] && break; sleep 0.05; done
  map_com 9 "$WINEPREFIX/phone"
  "$here/run.sh" "$windows_build/bench/bench_ComPortDownload.exe" --com 9 "${flags[@]}"
  kill "$phone"
  wait "$phone" 2>/dev/null || true
done

echo "== Linux build"
"$linux_build/bench/bench_Transfer" --benchmark_filter='BM_Download10000/dlr3:./chunk:64/fast:0'
