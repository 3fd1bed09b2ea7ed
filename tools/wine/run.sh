#!/usr/bin/env bash
# Runs a Windows program under Wine: CTest's emulator for the Windows build.
#
# tools/wine/pass.sh sets WINEPREFIX for a whole test pass and boots it once; without
# it (a test run by hand) this script makes a prefix of its own for the one run and
# removes it afterwards.
set -euo pipefail

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ -n "${VISTAFOLD_WINE_PRELOAD:-}" ]]; then
  export LD_PRELOAD=$VISTAFOLD_WINE_PRELOAD
fi

if [[ -z "${WINEPREFIX:-}" ]]; then
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vistafold-wine.XXXXXX")
  export WINEPREFIX
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
  wineboot --init </dev/null >/dev/null 2>&1
  source "$(dirname "$(realpath "$0")")/null-display.sh"
  use_null_display
  status=0
  wine "$@" || status=$?
  exit $status
fi

# A program that fails without a byte of output never ran: every program here writes
# something before it can fail. Under load, about one start in several hundred ends so
# (within milliseconds, not a word from Wine either); such a start is tried once more.
# A program that fails in earnest has said why, or fails the same way again.
out=$(mktemp "${TMPDIR:-/tmp}/vistafold-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/vistafold-run.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  status=0
  wine "$@" >"$out" 2>"$err" </dev/null || status=$?
  cat "$out"
  cat "$err" >&2
  if (( status == 0 || attempt == 2 )) || [[ -s "$out" || -s "$err" ]]; then
    exit $status
  fi
  echo "run.sh: Wine ended $1 at once with status $status and no output; starting it once more" >&2
done
