#!/usr/bin/env bash
# Makes cpp-httplib's compiled form (include/httplib.h, httplib.cc) for the Windows
# build from Debian's own source package, of the same version as the Linux library, the
# way Debian's build makes it: the source's split.py cuts the one header in two, so that
# the implementation is compiled once. The Linux library's header is exactly this one.
#
#   fetch-httplib.sh OUTDIR SOURCE-PACKAGE VERSION
#
# The source comes through scripts/fetch-debian-source.sh (apt with a private source
# list and private state under OUTDIR, checked against the archive's signed index).
# The result is kept in OUTDIR and used again while the version stays the same.
set -euo pipefail

. "$(dirname "$0")/fetch-kept.sh"
out=$1 package=$2 version=$3
fetch_is_kept "$out" "$version" include/httplib.h httplib.cc && exit 0
fetch_source "$out" "$package" "$version" include httplib.cc
[ -f "$tree/split.py" ] && [ -f "$tree/httplib.h" ] || {
  echo "fetch-httplib: the source package has no httplib.h and split.py" >&2
  exit 1
}
( cd "$tree" && python3 ./split.py -o "$work/split" ) >>"$work/log" 2>&1 || {
  echo "fetch-httplib: split.py failed (needs python3)" >&2
  tail -n 30 "$work/log" >&2
  exit 1
}
mkdir -p "$out/include"
cp "$work/split/httplib.h" "$out/include/"
cp "$work/split/httplib.cc" "$out/"
fetch_keep "$version"
echo "fetch-httplib: httplib.cc of $package $version in $out"
