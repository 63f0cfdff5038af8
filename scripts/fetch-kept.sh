# Sourced by the fetch-*.sh scripts: what they share around the one thing each makes from
# a Debian source package. The result is kept in OUTDIR with a VERSION file and made
# again only when the version changes; a half-made one is cleared first.
#
#   fetch_is_kept OUTDIR VERSION FILE...   true when every FILE is in OUTDIR and
#                                          OUTDIR/VERSION names VERSION
#   fetch_source OUTDIR PACKAGE VERSION FILE...
#                                          clears FILE... and VERSION out of OUTDIR, then
#                                          unpacks the source; sets out (OUTDIR, absolute),
#                                          work (OUTDIR/fetch, removed by fetch_keep) and
#                                          tree (the unpacked source)
#   fetch_keep VERSION                     marks the result as made, and removes work

fetch_is_kept() {
  local dir=$1 version=$2 file
  shift 2
  for file; do
    [ -f "$dir/$file" ] || return 1
  done
  [ "$(cat "$dir/VERSION" 2>/dev/null)" = "$version" ]
}

fetch_source() {
  local package=$2 version=$3 file
  mkdir -p "$1"
  out=$(cd "$1" && pwd)
  work=$out/fetch
  shift 3
  rm -rf "$work" "$out/VERSION"
  for file; do
    rm -rf "${out:?}/$file"
  done
  tree=$(bash "$(dirname "${BASH_SOURCE[0]}")/fetch-debian-source.sh" "$work" "$package" "$version" | tail -n 1)
}

fetch_keep() {
  echo "$1" >"$out/VERSION"
  rm -rf "$work"
}
