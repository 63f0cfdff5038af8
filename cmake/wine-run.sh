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
    # Let the start-up's own processes end, so that a server started next with
    # `wineserver -p` is the one that stays (bounded: a persistent one never ends).
    timeout 60 wineserver -w || true
    touch "$prefix/.made"
  fi
  exec 9>&-
fi
[ $# -gt 0 ] || exit 0

# COM ports a test program asks for (VAVI_WINE_COM_PORTS="21 22"): each is a Linux pty
# that socat publishes in the prefix's dosdevices, with its far end on a loopback TCP
# port; the program finds them in VAVI_COM_PORTS ("21:40001 22:40002") and plays the
# device through that connection. When a connection ends, socat goes and a fresh pty is
# published under the same name, so each test case gets a device of its own.
publishers=()
com_spec=""
for n in ${VAVI_WINE_COM_PORTS:-}; do
  tcp=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  link="$prefix/dosdevices/com$n"
  (
    child=""
    trap '[ -n "$child" ] && kill "$child" 2>/dev/null; rm -f "$link"; exit 0' TERM
    while :; do
      socat "PTY,link=$link,rawer" "TCP-LISTEN:$tcp,bind=127.0.0.1,reuseaddr" </dev/null &
      child=$!
      wait "$child" || sleep 0.05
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
