#!/usr/bin/env bash
# Takes the README's picture of the Showbench window after Read Gallery, under Xvfb; with
# --during-download, the one of a download running, with its progress bar.
# Usage: tools/showbench-screenshot.sh [build-dir] [out.png] [--during-download]
set -euo pipefail

build=${1:-build}
out=${2:-docs/showbench.png}
mode=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A registry of its own, so that the user's registration stays as it is.
export VISTAFOLD_REGISTRY="$work/registry"
"$build/tools/regsvr/vistafold-regsvr" "$build/automation/libVistafold.so" >/dev/null
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$build/demo/showbench-screenshot" $mode "$out"
echo "wrote $out"
