#!/usr/bin/env bash
# Takes docs/race-log.png (the Linux window) and docs/race-log-windows.png (the Windows
# window under Wine): the race log during a run, from the window tests that open it, which
# save a picture when VAVI_RACELOG_SCREENSHOT names a file; and docs/minlap-dialog.png and
# docs/minlap-dialog-windows.png, the minimum lap's dialog as those tests fill it in
# (VAVI_MINLAP_SCREENSHOT). The Linux one runs on a virtual
# X screen (Xvfb) with the xcb platform, as the window shows on a desktop; the Windows one
# in a Wine desktop window on the same kind of screen, which draws the frames, in a prefix
# of its own (the tests' prefix has no display driver).
#
#     bash scripts/race-log-screenshots.sh    (after building test_window_racelog and
#                                              test_window_faults in build and
#                                              test_bridge_dlg_win32 in build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/docs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

linux_shot() {  # linux_shot <variable> <picture> <test> <filter>
  [ -x "$3" ] || return 0
  if command -v xvfb-run >/dev/null; then
    env "$1=$out/$2" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$3" --gtest_filter="$4"
  else
    env "$1=$out/$2" QT_QPA_PLATFORM=offscreen "$3" --gtest_filter="$4"
  fi
  echo "race-log-screenshots: docs/$2"
}
linux_shot VAVI_RACELOG_SCREENSHOT race-log.png build/tests/ui/test_window_racelog '*OpenedDuringARun*'
linux_shot VAVI_MINLAP_SCREENSHOT minlap-dialog.png build/tests/ui/test_window_faults '*MinimumLapFromTheMenu*'

windows_test=build-win/tests/ui_win32/test_bridge_dlg_win32.exe
if [ -f "$windows_test" ]; then
  export WINEPREFIX=$PWD/build-win/wine-shot WINEDEBUG=-all
  export WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d"
  wine=${VAVI_WINE:-/usr/lib/wine/wine64}
  windows_shot() {  # windows_shot <variable> <picture> <filter>
    env "$1=Z:$(echo "$work/shot.bmp" | tr / '\\')" xvfb-run -a -s "-screen 0 1024x768x24" \
      bash -c '"$0" wineboot.exe -i >/dev/null 2>&1; "$0" explorer.exe /desktop=shot,1024x768 "$1" --gtest_filter="$2"; wineserver -k' \
      "$wine" "Z:$(echo "$PWD/$windows_test" | tr / '\\')" "$3"
    convert "$work/shot.bmp" "$out/$2"
    echo "race-log-screenshots: docs/$2"
  }
  windows_shot VAVI_RACELOG_SCREENSHOT race-log-windows.png '*RaceLogFromTheWindowMenu*'
  windows_shot VAVI_MINLAP_SCREENSHOT minlap-dialog-windows.png '*MinimumLapDialogFromTheWindowMenu*'

fi
