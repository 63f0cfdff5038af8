#!/usr/bin/env bash
# Installs what VavizodudOd needs to build, test and run, from Debian's packages.
# Idempotent and quiet when everything is already there. Needs root (or sudo).
# Arguments: further packages to install with them.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  libsqlite3-dev
  libsystemd-dev  # sd-bus: asking logind not to let the machine sleep during a run
  libcpp-httplib-dev  # the web view's HTTP server (its shared library comes along)
  libgtest-dev
  libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth xdotool x11-utils imagemagick
  openbox  # a window manager for the end-to-end cases about focus and attention
  dbus-daemon  # a private bus with a stand-in for logind, for the keep-awake tests
  clang-14 libclang-rt-14-dev
  clang-tidy-14  # scripts/tidy.sh, with the checks of .clang-tidy
  # the Debian package: building, checking, and the installed window's platform plugin
  debhelper dpkg-dev fakeroot python3 lintian appstream desktop-file-utils
  hicolor-icon-theme qt6-qpa-plugins
  # the Windows build: its compiler, Wine for its tests, socat for their serial ports,
  # and tclsh, which turns Debian's SQLite source into sqlite3.c (dpkg-dev unpacks it)
  g++-mingw-w64-x86-64-posix wine wine64 socat tcl
  fonts-wine  # the Windows window's dialog text under Wine
  wixl msitools  # the Windows installer: wixl makes it, msiinfo shows what is in it
  locales  # what localedef builds the tests' de_DE and fr_FR from
  chromium  # a real browser for the web view's end-to-end cases
)
# Packages a maintenance script needs now and then, named by that script.
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root to install: ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
