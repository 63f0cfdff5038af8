#!/usr/bin/env bash
# Takes docs/menu.png: what an operator sees in a desktop menu once the package is
# installed. A real menu program (jgmenu, whose application reader takes the desktop
# entries and icons the way desktop menus do) shows the package's own entry and icons,
# read from the built package unpacked into a temporary folder, on a virtual screen.
#
#     bash scripts/menu-screenshot.sh [PACKAGE.deb]    (default: the one in build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh jgmenu

arch=$(dpkg --print-architecture)
deb=${1:-build/package/vavizodudod_$(sed -n 's/^project(VavizodudOd VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_$arch.deb}
[ -f "$deb" ] || { echo "menu-screenshot: no $deb (bash scripts/package.sh builds it)" >&2; exit 1; }

work=$(mktemp -d)
xvfb=""
menu=""
cleanup() {
  [ -z "$menu" ] || kill "$menu" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

dpkg-deb -x "$deb" "$work/root"
export HOME=$work XDG_DATA_DIRS=$work/root/usr/share:/usr/share
# The menu's "Accessories" section as the menu builds it from every desktop entry it finds.
{
  echo "^sep(Accessories)"
  /usr/lib/jgmenu/jgmenu-apps | sed -n '/^\^tag(apps-dir-Accessories)/,/^$/{/^\^tag/d;/^$/d;p}'
} > "$work/menu.csv"
grep -q '^VavizodudOd' "$work/menu.csv" || { echo "menu-screenshot: the menu has no VavizodudOd entry" >&2; exit 1; }

Xvfb -displayfd 3 -screen 0 480x320x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
jgmenu --simple --icon-size=32 --csv-file="$work/menu.csv" >"$work/jgmenu.log" 2>&1 &
menu=$!
sleep 2
import -window root "$work/screen.png"
# Only the menu: the screen around it is black.
convert "$work/screen.png" -bordercolor black -border 1 -fuzz 2% -trim +repage -bordercolor black -border 8 docs/menu.png
echo "menu-screenshot: docs/menu.png"
