# Sourced by the Wine scripts: a Wine prefix made for one run, booted once, served by
# one wineserver for the whole run, and removed with everything started for it when
# the script exits.
#
#   source prefix.sh LINUX_BUILD     (the preload comes from the Linux build)
#   map_com N PATH                   COMn of the prefix opens the device PATH
#   lay_line NAME COM_A COM_B        one serial line between two COM ports
#   background_pids+=($!)            ended at exit

linux_build_for_prefix=$(realpath "$1")
preload=$linux_build_for_prefix/tools/wine/vistafold-pty-modem-lines.so
for need in wine wineboot wineserver socat "$preload"; do
  command -v "$need" >/dev/null || [[ -e "$need" ]] || { echo "$0: $need is missing" >&2; exit 1; }
done

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vistafold-wine.XXXXXX")
export WINEPREFIX
# No Mono or Gecko installer prompts, no debug chatter; pseudo-terminals as serial ports.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" VISTAFOLD_WINE_PRELOAD=$preload
background_pids=()
remove_prefix() {
  wineserver -k >/dev/null 2>&1 || true
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap remove_prefix EXIT

boot_started=$(date +%s)
# One server for the whole run, not one per program.
wineserver -p </dev/null >/dev/null 2>&1
wineboot --init </dev/null >/dev/null 2>&1 || true  # it complains of what a 64-bit prefix lacks
[[ -d "$WINEPREFIX/dosdevices" ]] || { echo "$0: Wine could not make its prefix" >&2; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/null-display.sh"
use_null_display
wineserver -p </dev/null >/dev/null 2>&1
echo "Wine prefix booted in $(( $(date +%s) - boot_started )) s"

map_com() {
  ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
}

# One serial line between two COM ports: a linked pair of pseudo-terminals.
lay_line() {
  mkdir -p "$WINEPREFIX/lines"
  socat pty,raw,echo=0,link="$WINEPREFIX/lines/$1a" pty,raw,echo=0,link="$WINEPREFIX/lines/$1b" \
    </dev/null >/dev/null 2>&1 &
  background_pids+=($!)
  for _ in $(seq 100); do
    [[ -e "$WINEPREFIX/lines/$1a" && -e "$WINEPREFIX/lines/$1b" ]] && break
    sleep 0.05
  done
  map_com "$2" "$WINEPREFIX/lines/$1a"
  map_com "$3" "$WINEPREFIX/lines/$1b"
}

# The process id of this prefix's wineserver: the one working in the folder Wine names
# after the prefix's device and inode.
prefix_server_pid() {
  local folder pid
  folder=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
  for pid in $(pgrep -x 'wineserver(64)?'); do
    [[ $(readlink "/proc/$pid/cwd" 2>/dev/null) == */"$folder" ]] && { echo "$pid"; return; }
  done
}
