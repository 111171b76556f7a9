#!/usr/bin/env bash
# Which packages each kind of build installs: a made-up folder of lists, then the project's own, whose server list
# (scripts/run's) leaves out what only the tests need.
set -euo pipefail
# shellcheck source=../../scripts/lib/packages.sh
. "$1/scripts/lib/packages.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

printf '# a comment naming notapackage\nlibone-dev libtwo-dev  # and one after\ntests: checker\n  tests: viewer\n' \
  > "$work/one.txt"
printf 'libtwo-dev\n\n' > "$work/two.txt"
printf 'cross-gcc\ntests: emulator\n' > "$work/windows.txt"
# kind     packages
cases=(
  "server  libone-dev libtwo-dev"
  "all     checker libone-dev libtwo-dev viewer"
  "windows checker cross-gcc emulator libone-dev libtwo-dev viewer"
)
for c in "${cases[@]}"; do
  read -r kind want <<<"$c"
  got=$(wanted_packages "$kind" "$work" | paste -sd ' ')
  [ "$got" = "$want" ] || fail "$kind: '$got', not '$want'"
done

# The project's lists: the server's hold the toolchain and the libraries the two programs link, and none of the
# test tools; everything else comes with all.
server=$(cd "$1" && wanted_packages server)
all=$(cd "$1" && wanted_packages all)
for p in g++ cmake ninja-build libsqlite3-dev libgtk-3-dev libcurl4-openssl-dev iputils-ping tcl dpkg-dev; do
  grep -qx "$p" <<<"$server" || fail "the server's packages lack $p"
done
for p in googletest libbenchmark-dev nodejs chromium libreoffice-calc clang xvfb stunnel4 sqlite3 python3; do
  grep -qx "$p" <<<"$server" && fail "the server's packages hold $p, which only the tests need"
  grep -qx "$p" <<<"$all" || fail "the full list lacks $p"
done
extra=$(comm -23 <(echo "$server") <(echo "$all"))
[ -z "$extra" ] || fail "the server's packages are not all in the full list: $extra"
