# Debian source packages for the libraries the project builds itself (sourced by scripts/windows-deps and
# scripts/linux-deps). They come through apt-get source with an apt configuration of the caller's own (its deb-src
# entries and its lists folder, under the caller's cache), so the machine's apt sources stay as they are; the
# entries' addresses are those of the machine's own Debian sources.

# The machine's Debian sources, one "URI SUITE LABEL" a line: the deb entries of its apt configuration, one-line
# .list and deb822 .sources files alike as apt itself reads them, whose downloaded Release file says Origin: Debian.
# APT_MACHINE_OPTIONS (apt options) points apt at another configuration, for the tests.
machine_debian_sources() {
  # shellcheck disable=SC2016,SC2086
  apt-get ${APT_MACHINE_OPTIONS:-} indextargets --format '$(ORIGIN)|$(REPO_URI)|$(RELEASE)|$(LABEL)' \
    'Created-By: Packages' 2>/dev/null | awk -F'|' '$1 == "Debian" { print $2, $3, $4 }' | sort -u
}

# Stops with the reason where the machine has no Debian source to take an address from.
require_debian_sources() {  # require_debian_sources LINES
  [ -n "$1" ] && return 0
  echo "本機的 apt 設定裡沒有 Debian 的套件來源（/etc/apt/sources.list 或 /etc/apt/sources.list.d/ 中來源為" \
    "Debian 的 deb 項目），無法取得 Debian 的原始碼套件：請先設定 Debian 的套件來源並執行 apt-get update" >&2
  return 1
}

# The deb-src entries of the machine's Debian sources, each with its own suite: "URI SUITE" a line.
debian_source_entries() {
  local sources
  sources=$(machine_debian_sources)
  require_debian_sources "$sources" || return 1
  awk '{ print $1, $2 }' <<<"$sources" | sort -u
}

# The deb-src entries of the machine's Debian archive (not its security or backports archives) for SUITE.
debian_archive_entries() {  # debian_archive_entries SUITE
  local sources uris
  sources=$(machine_debian_sources)
  require_debian_sources "$sources" || return 1
  awk -v suite="$1" '$3 == "Debian" && NF == 3 { print $1, suite }' <<<"$sources" | sort -u
}

# The apt options of the configuration in DIR.
src_apt_options() {  # src_apt_options DIR
  echo "-o APT::Sandbox::User=root -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts=$1 -o Dir::State::Lists=$1/lists"
}

# Writes DIR's deb-src entries (ENTRIES: "URI SUITE" lines) and fetches their source lists: again when the entries
# changed, else once a day at most.
src_apt_setup() {  # src_apt_setup DIR ENTRIES
  local dir=$1 entries=$2 list
  mkdir -p "$dir/lists/partial"
  list=$(while read -r uri suite; do
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main"
  done <<<"$entries")
  rm -f "$dir/src.sources"
  if [ "$(cat "$dir/src.list" 2>/dev/null)" != "$list" ]; then
    echo "$list" > "$dir/src.list"
    rm -f "$dir"/lists/*Sources* "$dir"/lists/*Release*
  fi
  if [ -z "$(find "$dir/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null | head -1)" ]; then
    # shellcheck disable=SC2046
    apt-get $(src_apt_options "$dir") update -qq >/dev/null
  fi
}

# The newest version of source package PKG that DIR's configuration offers.
src_version() {  # src_version DIR PKG
  # shellcheck disable=SC2046
  apt-cache $(src_apt_options "$1") showsrc "$2" | awk '/^Version:/ {print $2}' | sort -V | tail -1
}

# Fetches and unpacks PKG=VERSION into DEST (once) and prints the unpacked source folder.
src_fetch() {  # src_fetch DIR PKG VERSION DEST
  local dir=$1 pkg=$2 ver=$3 dest=$4
  if [ ! -f "$dest/.unpacked" ]; then
    rm -rf "$dest" && mkdir -p "$dest"
    # shellcheck disable=SC2046
    (cd "$dest" && apt-get $(src_apt_options "$dir") source -qq "$pkg=$ver" >/dev/null 2>&1) ||
      { echo "無法取得原始碼套件 $pkg=$ver" >&2; return 1; }
    touch "$dest/.unpacked"
  fi
  find "$dest" -mindepth 1 -maxdepth 1 -type d | head -1
}
