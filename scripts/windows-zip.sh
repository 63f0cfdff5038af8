#!/usr/bin/env bash
# Builds the Windows download: build-win/VavizodudOd-<version>-win64.zip with
# VavizodudOd.exe (one static file) and a short text for Windows users.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/windows-target.sh windows_zip
ls build-win/VavizodudOd-*-win64.zip
