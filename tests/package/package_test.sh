#!/usr/bin/env bash
# The Windows package packs exactly the two programs and the text, under one folder named by the version, and the
# text tells how to create and remove the service.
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
for want in "sc.exe create VornAccess" 'service \"C:\ProgramData\Vorn Access\agent.sqlite' \
            "sc.exe delete VornAccess" "Vorn Access $version"; do
  grep -qF "$want" "$text" || { echo "README.txt lacks: $want"; exit 1; }
done
echo "package ok: $zip_file"
