#!/usr/bin/env bash
# The 10,000-byte download at 115200 baud through Wine's serial port, in both cable
# modes, beside the same download on Linux (bench_Transfer of the Linux build); and the
# longest pause of Showbench's Win32 window during a download at 115200 baud, beside the
# Qt window's. Beside the program's own processor time it prints the wineserver's over
# the same run, which serves every wait and every serial call of the program.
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
  server=$(prefix_server_pid)
  server_ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
  ticks_before=$(server_ticks)
  started=$(date +%s%N)
  "$here/run.sh" "$windows_build/bench/bench_ComPortDownload.exe" --com 9 "${flags[@]}"
  # Clock ticks of 10 ms; the run (opening, one logged and three timed downloads) takes
  # seconds, so the share is good to a fraction of a percent.
  awk -v ticks=$(( $(server_ticks) - ticks_before )) -v ns=$(( $(date +%s%N) - started )) \
    'BEGIN { printf "  wineserver over the whole run: cpu_share_percent=%.2f\n", ticks * 1e9 / ns }'
  kill "$phone"
  wait "$phone" 2>/dev/null || true
done

echo "== Showbench's Win32 window under Wine, the phone on COM11 and COM12"
lay_line showbench 11 12
"$here/run.sh" regsvr32 /s "$windows_build/automation/Vistafold.dll"
VISTAFOLD_EMULATOR_LINES=11:12 "$here/run.sh" "$windows_build/bench/bench_ShowbenchResponsiveness.exe"

echo "== Linux build"
"$linux_build/bench/bench_Transfer" --benchmark_filter='BM_Download10000/dlr3:./chunk:64/fast:0'
if [[ -x "$linux_build/bench/bench_ShowbenchResponsiveness" ]]; then
  "$linux_build/bench/bench_ShowbenchResponsiveness" --benchmark_filter=WindowDuringSlowDownload
fi
