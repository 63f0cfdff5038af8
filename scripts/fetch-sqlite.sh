#!/usr/bin/env bash
# Builds the SQLite amalgamation (sqlite3.c, sqlite3.h) for the Windows build from
# Debian's own source package, of the same version as the Linux library, so both
# platforms run the same SQLite with the same Debian fixes.
#
#   fetch-sqlite.sh OUTDIR SOURCE-PACKAGE VERSION
#
# The source comes through scripts/fetch-debian-source.sh (apt with a private source
# list and private state under OUTDIR, checked against the archive's signed index).
# The result is kept in OUTDIR and used again while the version stays the same.
set -euo pipefail

. "$(dirname "$0")/fetch-kept.sh"
out=$1 package=$2 version=$3
fetch_is_kept "$out" "$version" sqlite3.c sqlite3.h && exit 0
fetch_source "$out" "$package" "$version" sqlite3.c sqlite3.h
log=$work/log
fail() {
  echo "fetch-sqlite: $*" >&2
  [ -s "$log" ] && tail -n 30 "$log" >&2
  exit 1
}

[ -f "$tree/tool/mksqlite3c.tcl" ] || fail "the source package has no SQLite source tree with tool/mksqlite3c.tcl"

# The source package holds SQLite's canonical tree, not the amalgamation: configure
# for the build machine, then the tree's own target (lemon, the keyword hash and
# mksqlite3c.tcl) generates it.
mkdir -p "$work/build"
( cd "$work/build" && "$tree/configure" --disable-tcl --disable-readline && make sqlite3.c ) >>"$log" 2>&1 ||
  fail "building sqlite3.c failed (needs gcc, make and tclsh)"

cp "$work/build/sqlite3.c" "$work/build/sqlite3.h" "$out/"
fetch_keep "$version"
echo "fetch-sqlite: sqlite3.c of $package $version in $out"
