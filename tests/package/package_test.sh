#!/usr/bin/env bash
# The Windows package packs exactly the two programs and the text, under one folder named by the version, and the
# text tells how to install and remove the service (readme_install_test.sh runs those steps in a Wine prefix).
set -euo pipefail
source_dir=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
zip_file=$(VORN_PACKAGE_PREBUILT=1 "$source_dir/scripts/package" windows "$out")
version=$(sed -n 's/^project(vorn_access VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$zip_file" = "$out/vorn-access-$version-win64.zip" ] || { echo "zip at $zip_file"; exit 1; }
folder=vorn-access-$version-win64
expected=$(printf '%s/\n%s/README.txt\n%s/vorn-access-tray.exe\n%s/vorn-access.exe\n' "$folder" "$folder" "$folder" "$folder")
listed=$(unzip -Z1 "$zip_file" | sort)
[ "$listed" = "$expected" ] || { printf 'holds:\n%s\n' "$listed"; exit 1; }
unzip -q "$zip_file" -d "$out/x"
for exe in vorn-access.exe vorn-access-tray.exe; do
  [ "$(head -c 2 "$out/x/$folder/$exe")" = MZ ] || { echo "$exe is not a Windows program"; exit 1; }
done
cmp -s "$out/x/$folder/vorn-access.exe" "$source_dir/build/windows/vorn_access.exe" || { echo "not the built server"; exit 1; }
text=$out/x/$folder/README.txt
[ "$(head -c 3 "$text" | od -An -tx1 | tr -d ' ')" = efbbbf ] || { echo "README.txt has no byte-order mark"; exit 1; }
grep -q $'\r$' "$text" || { echo "README.txt lines do not end in CRLF"; exit 1; }
# The install: into the unpacked folder first, the installer's key before the service's first start (the service
# writes its companions only where it names the folder), demand start, the tray started once, and the second
# backup folder chosen where there is no drive E:. The removal: the tray ended and its autostart value and the
# service's registry key deleted, as the removal script does.
uninstall_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Vorn Access'
for want in "cd vorn-access-$version-win64" "tar -xf vorn-access-$version-win64.zip" \
            "reg add \"$uninstall_key\" /v InstallLocation /t REG_SZ /d \"C:\Program Files\Vorn Access\bin\" /f" \
            "reg add \"$uninstall_key\" /v DisplayName /t REG_SZ /d \"Vorn Access\" /f" \
            "sc.exe create VornAccess" 'service \"C:\ProgramData\Vorn Access\agent.sqlite\"" start= demand' \
            "按兩下 vorn-access-tray.exe" "「備份位置」" "沒有 E: 磁碟機" \
            "taskkill /IM vorn-access-tray.exe /F" \
            'reg delete "HKCU\Software\Microsoft\Windows\CurrentVersion\Run" /v Vorn-Access-Tray /f' \
            "sc.exe delete VornAccess" 'reg delete "HKLM\SOFTWARE\Vorn Access" /f' "reg delete \"$uninstall_key\" /f" \
            "Vorn Access $version"; do
  grep -qF "$want" "$text" || { echo "README.txt lacks: $want"; exit 1; }
done
! grep -qF "start= auto" "$text" || { echo "README.txt creates the service with automatic start"; exit 1; }
line_of() { grep -nF "$1" "$text" | head -1 | cut -d: -f1; }
[ "$(line_of "/v InstallLocation")" -lt "$(line_of "sc.exe start VornAccess")" ] ||
  { echo "README.txt starts the service before it writes InstallLocation"; exit 1; }
[ "$(line_of "cd vorn-access-$version-win64")" -lt "$(line_of "copy vorn-access.exe")" ] ||
  { echo "README.txt copies before changing into the unpacked folder"; exit 1; }
echo "package ok: $zip_file"
