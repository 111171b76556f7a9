#!/usr/bin/env bash
# How the Windows run starts the tray's test program: under Wine, on an X display of its own. Wine draws every
# window of a prefix on the display its desktop process started with, so the tray's tests get a prefix of their
# own (build/windows/wine-tray, made once) whose Wine server, desktop and Xvfb live only as long as one test
# program; one at a time. Without Xvfb the program runs with no display and its tests skip. Listing the tests,
# and the tests that show no window (any but the TrayNotificationArea and TrayServiceEntries ones), need no
# display and run as every other test program does.
#   on_virtual_display.sh <program.exe> [arguments]
set -uo pipefail
wine=/usr/lib/wine/wine64
windows=no
for a in "$@"; do
  case "$a" in
    --gtest_list_tests) exec "$wine" "$@" ;;
    --gtest_filter=TrayNotificationArea.*|--gtest_filter=TrayServiceEntries.*) windows=yes ;;
  esac
done
[ "$windows" = yes ] || exec "$wine" "$@"
if ! command -v Xvfb >/dev/null; then
  unset DISPLAY
  exec "$wine" "$@"
fi
build=$(cd "$(dirname "$1")/../.." && pwd)
export WINEPREFIX=$build/wine-tray
exec 9>"$build/wine-tray.lock"
flock 9
# Run by ctest directly, the prefix is made as scripts/test windows makes its own: no Mono or Gecko to offer.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  DISPLAY= "$wine" wineboot --init >/dev/null 2>&1
  # A crash ends the program instead of waiting on Wine's crash dialog, which nobody would answer.
  DISPLAY= "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
# -displayfd: Xvfb takes a free display number and writes it once it accepts clients.
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 </dev/null &
xvfb=$!
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null
  /usr/lib/wine/wineserver -w 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -f "$number_file"
}
trap cleanup EXIT
for _ in $(seq 1 400); do
  [ -s "$number_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$number_file" ]; then
  echo "Xvfb 沒有啟動" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '\n' < "$number_file")"
"$wine" "$@"
