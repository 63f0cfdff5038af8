#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# With no program it only makes the prefix. The prefix is made on first use
# (scripts/test.sh makes it before ctest); a server started with `wineserver -p` for
# the same prefix is reused, which saves seconds per run.
set -euo pipefail
prefix=$1; shift

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# winedbg: a crash must end the program with its exception code, never in a debugger
# that may exit 0. mscoree/mshtml: no offer to install Mono or Gecko; no menu entries.
export WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d"
# No display: the programs need none, and Wine must not look for one.
unset DISPLAY WAYLAND_DISPLAY
# Wine writes Windows file names to Linux in the locale's character set; only UTF-8
# holds a folder named in any script (the tests make Cyrillic, Chinese and emoji ones).
# The Windows side keeps its own code page (1252 for an English locale).
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac
# Debian's wine64 loader directly: the `wine` wrapper looks for a 32-bit Wine first.
WINE=${VAVI_WINE:-/usr/lib/wine/wine64}
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine)

if [ ! -f "$prefix/.made" ]; then
  mkdir -p "$(dirname "$prefix")"
  # Tests start in parallel: one makes the prefix, the others wait for it.
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.made" ]; then
    "$WINE" wineboot.exe -i >/dev/null 2>&1
    # Wine's null display driver: the tests make real (hidden) windows from the dialog
    # templates, and with no display and no driver named CreateDialog fails with
    # ERROR_INVALID_WINDOW_HANDLE.
    "$WINE" reg.exe add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    # Let the start-up's own processes end, so that a server started next with
    # `wineserver -p` is the one that stays (bounded: a persistent one never ends).
    timeout 60 wineserver -w || true
    touch "$prefix/.made"
  fi
  exec 9>&-
fi
[ $# -gt 0 ] || exit 0

# COM ports a test program asks for (VAVI_WINE_COM_PORTS="21 22"): the program finds a
# loopback TCP port for each in VAVI_COM_PORTS ("21:40001 22:40002"); when it connects
# there, socat makes a Linux pty and publishes it as COM<n> in the prefix's dosdevices,
# and the program plays the device through that connection. When the connection ends
# the line hangs up and COM<n> is gone, as an unplugged device; the next connection
# plugs a fresh one in.
publishers=()
com_spec=""
for n in ${VAVI_WINE_COM_PORTS:-}; do
  tcp=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  link="$prefix/dosdevices/com$n"
  # The publisher and its socat write nowhere: one that outlived the program would
  # otherwise hold ctest's output pipe open until the test's time-out.
  (
    exec </dev/null >/dev/null 2>&1
    # Every socat this loop started, also one forked just before the signal came and
    # not yet known by its pid.
    trap 'kill $(jobs -p) 2>/dev/null; rm -f "$link"; exit 0' TERM
    while :; do
      # -t: a far end that closes hangs the line up at once, as an unplugged device does.
      socat -t 0.05 "TCP-LISTEN:$tcp,bind=127.0.0.1,reuseaddr" "PTY,link=$link,rawer" </dev/null &
      wait $! || sleep 0.05
    done
  ) &
  publishers+=($!)
  com_spec+="$n:$tcp "
done
export VAVI_COM_PORTS="${com_spec% }"
end_publishers() {
  [ ${#publishers[@]} -eq 0 ] && return
  kill "${publishers[@]}" 2>/dev/null || true
  wait "${publishers[@]}" 2>/dev/null || true
}

# A program may start Wine's background processes (services, the desktop), which
# inherit its output and outlive it; on a pipe they would keep ctest waiting for the
# end of the output until the test times out. Files are passed on when it ends.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"; end_publishers' EXIT
status=0
"$WINE" "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit $status
