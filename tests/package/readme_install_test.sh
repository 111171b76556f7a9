#!/usr/bin/env bash
# README.txt's install and removal, run as written in a Wine prefix of the test's own: the package is unpacked into
# the Downloads folder (Wine has no tar, so step 1's tar is done with unzip), the install section's commands run in
# one cmd.exe, the tray is started once (with its headless shell: the prefix has no display), and the service must
# then run on demand start, serve, and have written the removal script, the tray and its version into the install
# folder. The removal section's commands must then leave no service, no registry key of the system's, no autostart
# value and no program folder; the data folder stays, as the text says.
set -euo pipefail
source_dir=$1
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$HOME"
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*"; exit 1; }
"$wine" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
# The services of the prefix run only while its server does: keep it for the whole test.
/usr/lib/wine/wineserver -p

zip_file=$(VORN_PACKAGE_PREBUILT=1 "$source_dir/scripts/package" windows "$work/dist")
version=$(sed -n 's/^project(vorn_access VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
unzip -p "$zip_file" "vorn-access-$version-win64/README.txt" | tr -d '\r' | sed '1s/^\xef\xbb\xbf//' >"$work/readme.txt"
# The commands are the lines indented by seven blanks, section by section.
commands() { awk -v from="$1" -v to="$2" 'index($0, from) == 1 {s = 1; next} s && index($0, to) == 1 {s = 0}
                                          s && /^       [^ ]/ {sub(/^       /, ""); print}' "$work/readme.txt"; }
drive_c=$WINEPREFIX/drive_c
(cd "$HOME" && unzip -q "$zip_file")  # the prefix's Downloads folder is $HOME
commands "安裝" "停止與移除" | grep -v '^tar ' >"$drive_c/install.cmd"
grep -q '^sc.exe create VornAccess .* start= demand$' "$drive_c/install.cmd" || fail "no demand-start create in: $(cat "$drive_c/install.cmd")"
"$wine" cmd /c 'C:\install.cmd' >"$work/install.log" 2>&1 || true

reg_value() { "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n {$1 = ""; $2 = ""; sub(/^  */, ""); print; f = 1} END {exit !f}'; }
wait_for() {  # wait_for <what> <command...>: up to 60 s
  local what=$1; shift
  for _ in $(seq 1 120); do "$@" && return 0; sleep 0.5; done
  fail "$what never came; install log:"$'\n'"$(tr -d '\r' <"$work/install.log")"
}
running() { "$wine" sc query VornAccess 2>/dev/null | tr -d '\r' | grep -q 'STATE *: 4'; }
wait_for "the running service" running
bin="$drive_c/Program Files/Vorn Access/bin"
uninstall_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vorn Access'
versioned() { [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ]; }
wait_for "DisplayVersion $version" versioned
[ -f "$bin/uninstall_service.ps1" ] || fail "the service wrote no uninstall_service.ps1"
[ "$(head -c 3 "$bin/uninstall_service.ps1" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "uninstall_service.ps1 has no byte-order mark"
cmp -s "$bin/vorn-access-tray.exe" "$source_dir/build/windows/vorn-access-tray.exe" || fail "the install folder's tray is not the built one"
[ "$(reg_value 'HKLM\SYSTEM\CurrentControlSet\Services\VornAccess' Start)" = 0x3 ] || fail "the service is not demand start"
[ "$(reg_value 'HKLM\SOFTWARE\Vorn Access' StartError || echo missing)" = "" ] || fail "StartError is not empty"
port=$(( $(reg_value 'HKLM\SOFTWARE\Vorn Access' Port) ))
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&3
health=$(cat <&3)
exec 3<&-
grep -q "\"version\":\"$version\"" <<<"$health" || fail "the service on port $port answered: $health"

# The tray's first start writes its autostart value; it keeps running until the removal ends it.
VORN_TRAY_SHELL=headless "$wine" 'C:\Program Files\Vorn Access\bin\vorn-access-tray.exe' >/dev/null 2>&1 &
tray=$!
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
autostart() { [ "$(reg_value "$run_key" Vorn-Access-Tray)" = '"C:\Program Files\Vorn Access\bin\vorn-access-tray.exe"' ]; }
wait_for "the tray's autostart value" autostart

# Steps 1 and 2, then step 3 once the service's program has ended, as the text says.
commands "  移除：" "  3." >"$drive_c/remove.cmd"
"$wine" cmd /c 'C:\remove.cmd' >"$work/remove.log" 2>&1 || true
for _ in $(seq 1 120); do kill -0 "$tray" 2>/dev/null || break; sleep 0.5; done
! kill -0 "$tray" 2>/dev/null || fail "the tray still runs"
gone() { ! "$wine" reg query "$1" >/dev/null 2>&1; }
wait_for "the service's removal" gone 'HKLM\SYSTEM\CurrentControlSet\Services\VornAccess'
no_service() { ! "$wine" sc query VornAccess >/dev/null 2>&1; }
wait_for "the service's end" no_service
commands "  3. 程式資料夾與資料資料夾仍保留" "  也可以" >"$drive_c/remove-folder.cmd"
grep -q '^rmdir ' "$drive_c/remove-folder.cmd" || fail "step 3 removes no folder"
"$wine" cmd /c 'C:\remove-folder.cmd' >>"$work/remove.log" 2>&1 || true
gone 'HKLM\SOFTWARE\Vorn Access' || fail "HKLM\\SOFTWARE\\Vorn Access remains"
gone "$uninstall_key" || fail "the installer's key remains"
! reg_value "$run_key" Vorn-Access-Tray >/dev/null || fail "the tray's autostart value remains"
[ ! -e "$drive_c/Program Files/Vorn Access" ] || fail "the program folder remains: $(find "$drive_c/Program Files/Vorn Access")"$'\n'"$(tr -d '\r' <"$work/remove.log")"
[ -f "$drive_c/ProgramData/Vorn Access/agent.sqlite" ] || fail "the data folder went too"
echo "README.txt installs and removes: $zip_file"
