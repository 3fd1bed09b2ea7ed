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
  status=0
  wine "$@" || status=$?
  exit $status
fi
exec wine "$@"
