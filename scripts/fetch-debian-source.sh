#!/usr/bin/env bash
# Fetches and unpacks one Debian source package, of an exact version, for what the
# Windows build compiles from Debian's own sources (SQLite, cpp-httplib), so both
# platforms run the same code with the same Debian fixes.
#
#   fetch-debian-source.sh WORKDIR SOURCE-PACKAGE VERSION
#
# apt fetches the source through a private source list derived from this machine's
# configured apt sources (their `deb` entries become `deb-src`) and private state,
# lists and cache folders under WORKDIR, so the system's apt is left as it is. apt
# checks the source against the signed index of the archive, as for any package, and
# dpkg-source checks the files against the .dsc. The unpacked tree's path is the last
# line printed; apt's own output goes to WORKDIR/log. The caller removes WORKDIR.
set -euo pipefail

work=$1 package=$2 version=$3
mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -rf "$work"/etc "$work"/state "$work"/cache "$work"/src
mkdir -p "$work"/etc/parts "$work"/state/lists/partial "$work"/cache/archives/partial "$work"/src
log=$work/log
: >"$log"
fail() {
  echo "fetch-debian-source: $*" >&2
  [ -s "$log" ] && tail -n 30 "$log" >&2
  exit 1
}

# ---- the source list: every deb entry of the machine's sources as deb-src ----------
eval "$(apt-config shell SOURCE_LIST Dir::Etc::sourcelist/f SOURCE_PARTS Dir::Etc::sourceparts/d)"
one_line=()
[ -f "$SOURCE_LIST" ] && one_line+=("$SOURCE_LIST")
deb822=()
shopt -s nullglob
for f in "$SOURCE_PARTS"*; do
  # apt's own rule for which files in the folder count
  case ${f##*/} in
    *[!A-Za-z0-9_.-]*) ;;
    *.list) one_line+=("$f") ;;
    *.sources) deb822+=("$f") ;;
  esac
done
shopt -u nullglob

# One-line form: "deb [options] uri suite components..."; deb-src entries stay.
if [ ${#one_line[@]} -gt 0 ]; then
  sed -n -E 's/^[[:space:]]*deb(-src)?([[:space:]])/deb-src\2/p' "${one_line[@]}" >"$work/etc/derived.list"
else
  : >"$work/etc/derived.list"
fi

# deb822 form: stanzas split by blank lines; keep those whose Types has deb or
# deb-src, with Types set to deb-src, drop those switched off with "Enabled: no".
# Comment lines go.
if [ ${#deb822[@]} -gt 0 ]; then
  awk '
    function flush() {
      if (n > 0 && hasdeb && !disabled)
        { for (i = 1; i <= n; i++) print lines[i]; print "" }
      n = 0; hasdeb = 0; disabled = 0
    }
    FNR == 1 { flush() }
    /^[[:space:]]*#/ { next }
    /^[[:space:]]*$/ { flush(); next }
    {
      line = $0
      if (tolower(line) ~ /^types:/) {
        split(substr(line, 7), types, /[[:space:]]+/)
        for (t in types) if (types[t] == "deb" || types[t] == "deb-src") hasdeb = 1
        line = "Types: deb-src"
      } else if (tolower(line) ~ /^enabled:[[:space:]]*no[[:space:]]*$/) {
        disabled = 1
      }
      lines[++n] = line
    }
    END { flush() }
  ' "${deb822[@]}" >"$work/etc/parts/derived.sources"
fi
[ -s "$work/etc/derived.list" ] || [ -s "$work/etc/parts/derived.sources" ] ||
  fail "no deb entries in the apt sources ($SOURCE_LIST, $SOURCE_PARTS)"

apt_private=(
  -o "Dir::Etc::SourceList=$work/etc/derived.list"
  -o "Dir::Etc::SourceParts=$work/etc/parts"
  -o "Dir::State=$work/state"
  -o "Dir::State::Lists=$work/state/lists"
  -o "Dir::Cache=$work/cache"
  -o "Dir::Cache::Archives=$work/cache/archives"
)
# apt downloads as its unprivileged user when run as root; let it write here.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  chown -R _apt "$work/state/lists" "$work/cache" "$work/src"
fi

# A source index that some entry does not carry (a third-party repository without
# sources) makes update report an error; what counts is whether the package is found.
apt-get "${apt_private[@]}" -q update >>"$log" 2>&1 || true
( cd "$work/src" && apt-get "${apt_private[@]}" -q source --only-source "$package=$version" ) >>"$log" 2>&1 ||
  fail "apt-get source $package=$version failed (is that version still in the archive? apt-get install --only-upgrade of the package's -dev brings the current one)"

tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
[ -n "$tree" ] || fail "apt-get source $package=$version unpacked no tree"
echo "$tree"
