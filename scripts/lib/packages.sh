# The Debian packages the project installs (sourced by scripts/setup). Every folder lists its own in
# scripts/packages.d/<folder>.txt, several a line, with # comments. A line that begins with "tests:" lists packages
# only the tests, the benchmarks and the generators of committed tables need; the others are the server's, what
# building and running the two programs takes. windows.txt is the Windows build's alone.

# The packages of one kind of build, one a line: server (the two programs), all (with the tests and benchmarks),
# windows (all, and the Windows toolchain's).
wanted_packages() {  # wanted_packages server|all|windows [FOLDER]
  local kind=$1 dir=${2:-scripts/packages.d} f
  for f in "$dir"/*.txt; do
    [ "$kind" != windows ] && [ "$(basename "$f")" = windows.txt ] && continue
    if [ "$kind" = server ]; then
      sed 's/#.*//; /^[[:space:]]*tests:/d' "$f"
    else
      sed 's/#.*//; s/^[[:space:]]*tests://' "$f"
    fi
  done | tr -s ' \t' '\n' | grep -v '^$' | sort -u
}

# Installs the given packages that are not installed yet.
install_missing() {  # install_missing PACKAGE...
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "安裝套件: ${missing[*]}"
  apt_install "${missing[@]}"
}

apt_install() {  # apt_install PACKAGE...
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

# The browser tests' tools: npm, then playwright-core from the committed lock file in FOLDER. Debian's nodejs
# carries no npm (its package only suggests Debian's npm), so npm is installed where nodejs brought none; a nodejs
# that bundles npm itself (one from outside Debian, which Debian's npm package conflicts with) is left alone.
ui_test_tools() {  # ui_test_tools FOLDER
  command -v npm >/dev/null 2>&1 || apt_install npm
  [ -f "$1/package-lock.json" ] || return 0
  (cd "$1" && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; })
}
