#!/usr/bin/env bash
# Builds the Windows download: build-win/VavizodudOd-<version>-win64.zip with
# VavizodudOd.exe (one static file) and a short text for Windows users.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
bash scripts/install-deps.sh
cmake -S . -B build-win -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-win -j "$VAVI_JOBS" --target windows_zip
ls build-win/VavizodudOd-*-win64.zip
