# Sourced by the Wine scripts once a prefix is booted: the windows that programs make in
# it (a container's, a control's) live in Wine's null display driver, so that nothing
# needs an X server and nothing shows on the screen of whoever runs the tests. The
# desktop that booting started without the setting goes with its server; the next
# program starts one with it.
use_null_display() {
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f </dev/null >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
}
