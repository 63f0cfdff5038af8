#!/usr/bin/env bash
# Builds one target of the Windows build (MinGW) in build-win, with the packages the
# build needs: what windows-zip.sh and windows-msi.sh make their file with.
#
#   windows-target.sh TARGET
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
bash scripts/install-deps.sh
cmake -S . -B build-win -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-win -j "$VAVI_JOBS" --target "$1"
