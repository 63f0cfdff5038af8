#!/usr/bin/env bash
# Builds the installable Debian package of VavizodudOd from this checkout:
#
#     bash scripts/package.sh            ->  build/package/vavizodudod_<version>_<arch>.deb
#
# The version is the project's own (project(... VERSION ...) in CMakeLists.txt), so the
# package and the program never disagree. The build runs with Debian's own tools
# (dpkg-buildpackage, debhelper) in a copy of the checkout's files, so the checkout is
# never written to and a clean clone gives the same package.
#
# Options:
#   --version V   package another version of the same files (tests build a higher one
#                 to try an upgrade); default: the project version
#   --out DIR     where the packages go (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,14s/^# \{0,1\}//p' "$0"; }

version=""
out=build/package
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=${2:?--version needs a value}; shift 2 ;;
    --out) out=${2:?--out needs a value}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "package: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

project_version=$(sed -n 's/^project(VavizodudOd VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$project_version" ] || { echo "package: no project version in CMakeLists.txt" >&2; exit 1; }
version=${version:-$project_version}
if ! [[ $version =~ ^[0-9][A-Za-z0-9.+~]*$ ]]; then
  echo "package: '$version' is not a Debian version of a native package" >&2
  exit 2
fi

. scripts/jobs.sh
bash scripts/install-deps.sh

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$out/src
stage=$work/vavizodudod
mkdir -p "$work"

# The files of the checkout as git sees them (tracked, plus new ones not ignored, as
# they are now), never build folders or an operator's settings file. Their times are
# left out, so the same contents make the same archive.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
    done |
    tar --null -T - --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$work/files.tar"
  commit=$(git rev-parse --short=12 HEAD)
  [ -z "$(git status --porcelain --untracked-files=no)" ] || commit="$commit with local changes"
  when=$(git log -1 --format=%ct)
else
  tar --exclude='./build*' --exclude='*.TOL' --exclude='./.git' \
    --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$work/files.tar" .
  commit="an unversioned tree"
  when=$(date +%s)
fi

# A build of exactly these files is reused (a package of another version of the same
# files needs no new compile); any other change starts from a clean copy.
files_id=$(sha256sum < "$work/files.tar" | cut -d' ' -f1)
clean=""
if [ -d "$stage" ] && [ "$(cat "$work/files.id" 2>/dev/null)" = "$files_id" ]; then
  clean=-nc
else
  rm -rf "$stage" "$work/files.id"
  mkdir -p "$stage"
  # Extracted with the time of now: dpkg-deb then stamps every file with the changelog date.
  tar -xmf "$work/files.tar" -C "$stage"
fi
rm -f "$work/files.tar"

# The changelog carries the package's version and date; the date is the last commit's, so
# building the same commit again gives the same timestamps in the package.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$when}
{
  echo "vavizodudod ($version) bookworm; urgency=medium"
  echo
  echo "  * VavizodudOd $version, built from $commit."
  echo
  echo " -- VavizodudOd developers <packaging@vavizodudod.org>  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} > "$stage/debian/changelog"

rm -f "$work/files.id"
echo "package: building vavizodudod $version in $stage${clean:+ (compiled files reused)} (log: $out/build.log)"
if ! (cd "$stage" && dpkg-buildpackage -b -us -uc $clean -j"$VAVI_JOBS") > "$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  echo "package: the build failed; the whole log is $out/build.log" >&2
  exit 1
fi

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
rm -f "$out"/vavizodudod*_"$version"_"$arch".*deb
mv "$work"/vavizodudod*_"$version"_"$arch".*deb "$out"/
rm -f "$work"/vavizodudod_"$version"_"$arch".{buildinfo,changes}
echo "$files_id" > "$work/files.id"
deb=$out/vavizodudod_${version}_${arch}.deb
echo "package: $deb"
echo "install it with:  sudo apt install $deb"
