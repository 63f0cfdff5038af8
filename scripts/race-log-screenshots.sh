#!/usr/bin/env bash
# Takes docs/race-log.png (the Linux window) and docs/race-log-windows.png (the Windows
# window under Wine): the race log during a run, from the window tests that open it, which
# save a picture when VAVI_RACELOG_SCREENSHOT names a file. The Linux one runs on a virtual
# X screen (Xvfb) with the xcb platform, as the window shows on a desktop; the Windows one
# in a Wine desktop window on the same kind of screen, which draws the frames, in a prefix
# of its own (the tests' prefix has no display driver).
#
#     bash scripts/race-log-screenshots.sh    (after building test_window_racelog in build
#                                              and test_bridge_dlg_win32 in build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/docs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

linux_test=build/tests/ui/test_window_racelog
if [ -x "$linux_test" ]; then
  if command -v xvfb-run >/dev/null; then
    VAVI_RACELOG_SCREENSHOT=$out/race-log.png QT_QPA_PLATFORM=xcb \
      xvfb-run -a -s "-screen 0 1024x768x24" "$linux_test" --gtest_filter='*OpenedDuringARun*'
  else
    VAVI_RACELOG_SCREENSHOT=$out/race-log.png QT_QPA_PLATFORM=offscreen \
      "$linux_test" --gtest_filter='*OpenedDuringARun*'
  fi
  echo "race-log-screenshots: docs/race-log.png"
fi

windows_test=build-win/tests/ui_win32/test_bridge_dlg_win32.exe
if [ -f "$windows_test" ]; then
  export WINEPREFIX=$PWD/build-win/wine-shot WINEDEBUG=-all
  export WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d"
  wine=${VAVI_WINE:-/usr/lib/wine/wine64}
  VAVI_RACELOG_SCREENSHOT="Z:$(echo "$work/race-log.bmp" | tr / '\\')" xvfb-run -a -s "-screen 0 1024x768x24" \
    bash -c '"$0" wineboot.exe -i >/dev/null 2>&1; "$0" explorer.exe /desktop=shot,1024x768 "$1" --gtest_filter="*RaceLogFromTheWindowMenu*"; wineserver -k' \
    "$wine" "Z:$(echo "$PWD/$windows_test" | tr / '\\')"
  convert "$work/race-log.bmp" "$out/race-log-windows.png"
  echo "race-log-screenshots: docs/race-log-windows.png"
fi
