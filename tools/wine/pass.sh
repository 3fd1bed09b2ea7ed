#!/usr/bin/env bash
# The Windows test pass: every suite of the Windows build under Wine, then the tool
# against the Linux emulated phone through a Windows serial port.
#
#   tools/wine/pass.sh WINDOWS_BUILD LINUX_BUILD [CTEST_ARGUMENTS...]
#
# With CTest arguments (-R session, say) only those tests run, and not the end-to-end run.
#
# Serial lines are pseudo-terminals that the pass's prefix maps to COM ports: COM7 and
# COM8 are the two ends of one line (socat), for the serial port's own tests; COM9 to
# COM15 and COM6 are four more lines for the emulated phones the suites run in process;
# the end-to-end run puts the Linux emulated phone on COM5.
set -euo pipefail

windows_build=$(realpath "$1")
linux_build=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
source "$here/prefix.sh" "$linux_build"

lay_line serial 7 8
export VISTAFOLD_TEST_COM_LINE=7,8
# Emulated phones in the suites take one pair each: the phone's port, then the client's.
# COM16 stays unmapped: the serial port's tests open it as a port that does not exist.
emulator_lines=()
for pair in 9:10 11:12 13:14 15:6; do
  lay_line "phone${pair%%:*}-" "${pair%%:*}" "${pair##*:}"
  emulator_lines+=("$pair")
done
export VISTAFOLD_EMULATOR_LINES=$(IFS=,; echo "${emulator_lines[*]}")

status=0
# The whole pass leaves out the success-rate runs on a lossy line: minutes of waiting out
# lost replies, the same on every system; the other lossy-line cases take their paths here.
tests=("${@:3}")
(( $# > 2 )) || tests=(-E '^ThreePercentLost[.]')
(cd "$windows_build" && ctest --output-on-failure -j "${JOBS:-2}" "${tests[@]}") || status=1
if (( $# == 2 )); then
  VISTAFOLD_E2E_COM=5 "$here/end-to-end.sh" "$windows_build" "$linux_build" || status=1
fi
exit $status
