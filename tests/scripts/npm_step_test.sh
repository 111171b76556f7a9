#!/usr/bin/env bash
# The browser tests' tools step against both kinds of machine: Debian's nodejs alone (no npm: Debian's npm package
# is installed, then npm installs the locked tools) and a nodejs that bundles npm (nothing is installed), and a
# folder whose tools are there already.
set -euo pipefail
# shellcheck source=../../scripts/lib/packages.sh
. "$1/scripts/lib/packages.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A machine: a bin folder with node, and npm where the nodejs bundles it; apt_install records what it was asked
# for and, asked for npm, puts Debian's npm on the machine.
machine() {  # machine NAME with-npm|without-npm
  local bin=$work/$1/bin
  mkdir -p "$bin" "$work/$1/ui"
  printf '#!/bin/sh\necho node\n' > "$bin/node"
  echo '{}' > "$work/$1/ui/package-lock.json"
  [ "$2" = with-npm ] && make_npm "$bin"
  chmod +x "$bin"/*
}
make_npm() {  # make_npm BIN: an npm that records its runs beside BIN and makes node_modules
  printf '#!/bin/sh\necho "npm $*" >> "%s/../npm.log"\ncommand -p mkdir node_modules\n' "$1" > "$1/npm"
  command -p chmod +x "$1/npm"
}
apt_install() { echo "$*" >> "$here/apt.log"; if [ "$*" = npm ]; then make_npm "$here/bin"; fi; }

# name           npm on the machine   installed by apt   npm's runs
cases=(
  "debian-nodejs  without-npm          npm                ci"
  "bundled-npm    with-npm             -                  ci"
)
for c in "${cases[@]}"; do
  read -r name npm want_apt want_npm <<<"$c"
  machine "$name" "$npm"
  here=$work/$name
  (PATH=$work/$name/bin; ui_test_tools "$work/$name/ui") || fail "$name: the step failed"
  got_apt=$(cat "$work/$name/apt.log" 2>/dev/null || echo -)
  got_npm=$(awk '{print $2}' "$work/$name/npm.log")
  [ "$got_apt" = "$want_apt" ] || fail "$name: apt installed '$got_apt', not '$want_apt'"
  [ "$got_npm" = "$want_npm" ] || fail "$name: npm ran '$got_npm', not '$want_npm'"
  [ -d "$work/$name/ui/node_modules" ] || fail "$name: no node_modules"
  # Run again: the tools are there and nothing more is installed or run.
  (PATH=$work/$name/bin; ui_test_tools "$work/$name/ui") || fail "$name: the second step failed"
  [ "$(cat "$work/$name/apt.log" 2>/dev/null || echo -)" = "$want_apt" ] || fail "$name: apt ran again"
  [ "$(wc -l < "$work/$name/npm.log")" -eq 1 ] || fail "$name: npm ran again"
done
