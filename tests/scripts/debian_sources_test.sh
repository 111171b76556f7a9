#!/usr/bin/env bash
# The addresses of the Debian source packages come from the machine's apt configuration: made-up machines whose
# sources are written as deb822 .sources and as one-line .list files, with downloaded Release files saying which
# archive is Debian's, and a machine without a Debian source, which is refused in Chinese.
set -euo pipefail
# shellcheck source=../../scripts/lib/debian-sources.sh
. "$1/scripts/lib/debian-sources.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# machine NAME: an apt configuration of its own; its sources go in $work/NAME/list and $work/NAME/parts.
machine() {
  mkdir -p "$work/$1/parts" "$work/$1/lists/partial"
  : > "$work/$1/list"
  APT_MACHINE_OPTIONS="-o Dir::Etc::sourcelist=$work/$1/list -o Dir::Etc::sourceparts=$work/$1/parts
    -o Dir::State::Lists=$work/$1/lists -o Dir::State::status=/dev/null"
}
# fetched NAME HOST/PATH SUITE ORIGIN LABEL: the lists apt update would have downloaded for one suite.
fetched() {
  local base=$work/$1/lists/${2//\//_}_dists_$3
  printf 'Origin: %s\nLabel: %s\nCodename: %s\nComponents: main\nArchitectures: amd64\n' "$4" "$5" "$3" \
    > "${base}_Release"
  : > "${base}_main_binary-amd64_Packages"
}

# deb822: the archive and its security archive, and a source of someone else's.
machine deb822
cat > "$work/deb822/parts/debian.sources" <<'SRC'
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
printf 'Types: deb\nURIs: http://vendor.example/apt\nSuites: bookworm\nComponents: main\n' \
  > "$work/deb822/parts/vendor.sources"
fetched deb822 mirror.example/debian bookworm Debian Debian
fetched deb822 mirror.example/debian bookworm-updates Debian Debian
fetched deb822 mirror.example/debian-security bookworm-security Debian Debian-Security
fetched deb822 vendor.example/apt bookworm Vendor Vendor
[ "$(debian_source_entries)" = "http://mirror.example/debian-security/ bookworm-security
http://mirror.example/debian/ bookworm
http://mirror.example/debian/ bookworm-updates" ] || fail "deb822: $(debian_source_entries)"
[ "$(debian_archive_entries trixie)" = "http://mirror.example/debian/ trixie" ] ||
  fail "deb822 archive: $(debian_archive_entries trixie)"

# One-line .list files, in sources.list and in its folder, one with options; and a Debian source whose lists were
# never downloaded, which apt cannot tell from any other.
machine onelines
cat > "$work/onelines/list" <<'SRC'
# a comment
deb http://near.example/debian bookworm main contrib
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://near.example/security bookworm-security main
SRC
echo 'deb http://far.example/debian bookworm main' > "$work/onelines/parts/far.list"
echo 'deb-src http://near.example/debian bookworm main' > "$work/onelines/parts/src.list"
fetched onelines near.example/debian bookworm Debian Debian
fetched onelines near.example/security bookworm-security Debian Debian-Security
[ "$(debian_source_entries)" = "http://near.example/debian/ bookworm
http://near.example/security/ bookworm-security" ] || fail "one-line: $(debian_source_entries)"
[ "$(debian_archive_entries bookworm)" = "http://near.example/debian/ bookworm" ] ||
  fail "one-line archive: $(debian_archive_entries bookworm)"

# No Debian source at all (someone else's only, or nothing fetched): refused, with the reason, in Chinese.
machine none
echo 'deb http://vendor.example/apt bookworm main' > "$work/none/list"
fetched none vendor.example/apt bookworm Vendor Vendor
for step in debian_source_entries "debian_archive_entries bookworm"; do
  if out=$($step 2>"$work/err"); then fail "$step answered '$out' on a machine without a Debian source"; fi
  [ -z "$out" ] || fail "$step printed '$out'"
  grep -q "本機的 apt 設定裡沒有 Debian 的套件來源" "$work/err" || fail "$step: $(cat "$work/err")"
done

# The deb-src entries written for apt: the given addresses and suites, signed by Debian's archive key.
dir=$work/apt
apt-get() { :; }  # no fetch here
src_apt_setup "$dir" "http://near.example/debian/ bookworm
http://near.example/security/ bookworm-security"
key=/usr/share/keyrings/debian-archive-keyring.gpg
[ "$(cat "$dir/src.list")" = "deb-src [signed-by=$key] http://near.example/debian/ bookworm main
deb-src [signed-by=$key] http://near.example/security/ bookworm-security main" ] ||
  fail "the entries written: $(cat "$dir/src.list")"
