#!/usr/bin/env bash
# Builds the Windows installer: build-win/VavizodudOd-<version>-win64.msi, a per-user
# install (no administrator) with a Start-menu entry and an entry under installed apps,
# made by wixl from packaging/windows/VavizodudOd.wxs. Prints its contents.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/windows-target.sh windows_msi
msi=$(ls build-win/VavizodudOd-*-win64.msi)
ls -l "$msi"
echo "Files:"
msiinfo export "$msi" File | tail -n +4
