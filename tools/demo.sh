#!/usr/bin/env bash
# The main job end to end against the emulated phone: connect, print the gallery tree,
# download a file, upload one and download it back identical, create a folder, delete
# it, and print the free memory; then mount the gallery as a folder and use it with the
# usual tools; then register the control library into a registry of the build's own.
# Usage: tools/demo.sh <build-dir> (make demo builds first).
set -euo pipefail

build=${1:-build}
vistafold="$build/tools/cli/vistafold"
emulator="$build/tools/emulator/vistafold-emulator"
for program in "$vistafold" "$emulator"; do
  if [[ ! -x $program ]]; then
    echo "demo: $program is missing; build first (make demo does)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
emulator_pid=""
mount_point=""
cleanup() {
  if [[ -n $mount_point ]]; then
    fusermount3 -u -z "$mount_point" 2>/dev/null || true
  fi
  if [[ -n $emulator_pid ]]; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$emulator" >"$work/emulator.out" 2>"$work/emulator.err" </dev/null &
emulator_pid=$!

# The emulator names its device on its first line.
device=""
for _ in $(seq 100); do
  device=$(sed -n 's/^DEVICE //p' "$work/emulator.out" | head -n 1)
  [[ -n $device ]] && break
  if ! kill -0 "$emulator_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [[ -z $device ]]; then
  echo "demo: the emulated phone did not start:" >&2
  cat "$work/emulator.err" >&2
  exit 1
fi
echo "Emulated phone (a 6610) on $device"

step() {
  echo
  local shown
  printf -v shown ' %q' "$@"
  echo "\$ vistafold --port $device$shown"
  "$vistafold" --port "$device" "$@"
}

step info
step tree /
step get /Graphics/logo.bmp "$work/logo.bmp"

# A file with every byte value, so that the round trip shows any damage.
every_byte=""
for ((i = 0; i < 256; i++)); do
  printf -v escape '\\%03o' "$i"
  every_byte+=$escape
done
for _ in 1 2 3 4 5 6; do printf "$every_byte"; done >"$work/demo.bin"
step put "$work/demo.bin" "/Received files"
step get "/Received files/demo.bin" "$work/demo-back.bin"
echo
if cmp "$work/demo.bin" "$work/demo-back.bin"; then
  echo "round trip: the file came back identical ($(wc -c <"$work/demo.bin") bytes)"
else
  echo "demo: the file came back different" >&2
  exit 1
fi

step mkdir / Demo
step ls /
step rm /Demo
step df

# The gallery as a folder: one connection for the whole mount, the usual tools on it.
if [[ -e /dev/fuse ]] && command -v fusermount3 >/dev/null; then
  mount_point="$work/phone"
  mkdir "$mount_point"
  echo
  echo "\$ vistafold --port $device mount $mount_point"
  "$vistafold" --port "$device" mount "$mount_point"
  shell() {
    echo
    echo "\$ $1"
    (cd "$work" && eval "$1")
  }
  shell "ls -lR phone"
  shell "cp phone/Graphics/logo.bmp logo-from-mount.bmp && diff logo.bmp logo-from-mount.bmp && echo same as vistafold get"
  shell "cp demo.bin 'phone/Received files/demo-copy.bin' && diff demo.bin 'phone/Received files/demo-copy.bin' && echo came back identical"
  shell "df -h phone"
  shell "fusermount3 -u phone"
  mount_point=""
else
  echo
  echo "(no FUSE here: the mount is left out)"
fi

# The control library as a COM server, registered into a registry of the build's own.
regsvr="$build/tools/regsvr/vistafold-regsvr"
library="$build/automation/libVistafold.so"
if [[ -x $regsvr && -f $library ]]; then
  registry="$(cd "$build" && pwd)/demo-registry"
  echo
  echo "\$ VISTAFOLD_REGISTRY=$registry vistafold-regsvr $library"
  VISTAFOLD_REGISTRY="$registry" "$regsvr" "$library"
  grep -A1 -F -e '\Tessel.Vistafold\CLSID]' -e '\InprocServer32]' "$registry"
  echo "Hosts that set VISTAFOLD_REGISTRY=$registry create \"Tessel.Vistafold\" from it."
fi
echo
echo "Demo finished."
