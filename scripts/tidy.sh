#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of the tree that
# a build compiles (its compile_commands.json): the programs, tests, benchmarks, fuzz
# targets and tools alike, not what CMake generates (moc, resources) nor what comes from
# elsewhere (GoogleTest's sources, SQLite's amalgamation). Fails on any finding.
#   scripts/tidy.sh [build dir]      (default: build)
# A MinGW build folder is checked as Windows code: clang-tidy parses it for the MinGW
# target, with the MinGW compiler's own C++ and Windows headers in place of the host's.
# VAVI_JOBS: how many files at once (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh

build=${1:-build}
[ -f "$build/compile_commands.json" ] || {
  echo "tidy: no $build/compile_commands.json (configure and build $build first)" >&2
  exit 2
}
# The checks differ from one clang-tidy release to the next; this is Debian 12's.
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || {
  echo "tidy: clang-tidy not found (scripts/install-deps.sh installs it)" >&2
  exit 2
}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The tree's own C++ sources, less those in the build folder, and the compiler they
# are built with.
python3 - "$build" "$out" <<'PY'
import json, os, shlex, sys
build = os.path.realpath(sys.argv[1])
root = os.getcwd()
files, compiler = set(), ""
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root + "/") and not path.startswith(build + "/") and path.endswith(".cpp"):
        files.add(path)
        compiler = compiler or (entry.get("arguments") or shlex.split(entry["command"]))[0]
open(os.path.join(sys.argv[2], "files"), "w").write("".join(f + "\n" for f in sorted(files)))
open(os.path.join(sys.argv[2], "compiler"), "w").write(compiler + "\n")
PY
count=$(wc -l <"$out/files")

args=()
compiler=$(cat "$out/compiler")
if [[ $compiler == *mingw32* ]]; then
  # Clang finds neither the C++ library of Debian's MinGW GCC (its folder is named
  # 12-posix) nor only MinGW's headers: it would add the host's /usr/include. So the
  # search list is the MinGW compiler's own, less GCC's builtin headers (clang has its own).
  args+=(--extra-arg-before=--target=x86_64-w64-mingw32 --extra-arg=-nostdlibinc)
  while read -r dir; do
    args+=("--extra-arg=-isystem$dir")
  done < <("$compiler" -E -v -x c++ /dev/null 2>&1 >/dev/null |
    sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/p' | sed -n 's/^ //p' |
    grep -Ev '/gcc/[^/]+/[^/]+/include(-fixed)?$' | xargs -n1 realpath)
fi

# Each file's findings into a file of their own, so that parallel runs do not mix them.
tidy_one() {  # tidy_one <out dir> <clang-tidy> <build dir> <file> [clang-tidy args...]
  local log=$1/${4//\//_}.log
  "$2" -p "$3" --quiet "${@:5}" "$4" >"$log" 2>&1 || mv "$log" "$log.failed"
}
export -f tidy_one
start=$SECONDS
xargs -P "$VAVI_JOBS" -I{} bash -c 'tidy_one "$@"' _ "$out" "$tidy" "$build" {} "${args[@]}" <"$out/files"

failed=("$out"/*.failed)
if [ -e "${failed[0]}" ]; then
  # "N warnings generated." counts what the header filter hid too: not worth reading.
  cat "${failed[@]}" | grep -Ev '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' || true
  echo "tidy: findings in ${#failed[@]} of $count files of $build ($((SECONDS - start)) s)" >&2
  exit 1
fi
echo "tidy: $count files of $build clean ($((SECONDS - start)) s)"
