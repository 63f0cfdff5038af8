#!/usr/bin/env bash
# Runs the bridge between two stand-ins for the hardware: decoder-sim plays the timing
# decoder (over TCP on 127.0.0.1) and tx-monitor plays the lap display (on a pty linked
# as COM9). The demo runs its own copy of the program in build/demo/, so its settings
# file (build/demo/VavizodudOd.TOL) is written fresh each time and the settings of the
# real bridge (build/ui/VavizodudOd.TOL) are never touched.
#
# Expects a build in build/ (scripts/run.sh builds first and then runs this).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: bash scripts/run.sh [--xvfb] [--seconds N] [--protocol tranx2|tranx25|p3|rmonitor] [--port N]
       bash scripts/run.sh --no-demo

Starts a decoder simulator and a lap-display monitor, points a fresh settings file at
them and opens the bridge window; press "Start" in it. Closing the window ends the demo.

  --xvfb            no screen needed: run on a virtual X screen, press Start by itself,
                    show the records for --seconds and save a screenshot
  --seconds N       how long the --xvfb run lasts (default 20)
  --protocol P      what the simulated decoder speaks: tranx2 (default), tranx25, p3
                    (AMB Tranx-3/P3) or rmonitor (a scoring program's RMonitor feed)
  --port N          TCP port of the simulated decoder (default 5100; a free one if busy)
  --no-demo         no simulator and no monitor: the bridge alone, with its own settings,
                    for real hardware (handled by scripts/run.sh)
EOF
}

XVFB=0
SECONDS_TO_RUN=20
PROTOCOL=tranx2
PORT=5100
while [ $# -gt 0 ]; do
  case $1 in
    --xvfb) XVFB=1 ;;
    --seconds) SECONDS_TO_RUN=${2:?--seconds needs a number}; shift ;;
    --protocol) PROTOCOL=${2:?--protocol needs tranx2, tranx25, p3 or rmonitor}; shift ;;
    --port) PORT=${2:?--port needs a number}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "demo: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
case $PROTOCOL in
  tranx2) PROTOCOL_TYPE=3; PROTOCOL_NAME="AMB Tranx-2/Compatibility" ;;
  tranx25) PROTOCOL_TYPE=4; PROTOCOL_NAME="AMB Tranx-2.5/Enhanced" ;;
  p3) PROTOCOL_TYPE=5; PROTOCOL_NAME="AMB Tranx-3/P3" ;;
  rmonitor) PROTOCOL_TYPE=2; PROTOCOL_NAME="RMonitor" ;;
  *) echo "demo: --protocol is tranx2, tranx25, p3 or rmonitor" >&2; exit 2 ;;
esac
[[ $SECONDS_TO_RUN =~ ^[0-9]+$ ]] || { echo "demo: --seconds needs a whole number" >&2; exit 2; }
[[ $PORT =~ ^[0-9]+$ ]] && [ "$PORT" -ge 1 ] && [ "$PORT" -le 65535 ] || { echo "demo: --port needs 1-65535" >&2; exit 2; }

PROGRAM=build/ui/VavizodudOd
TOOLS=build/tools
for f in "$PROGRAM" "$TOOLS/decoder-sim" "$TOOLS/tx-monitor" "$TOOLS/vavi-settings"; do
  [ -x "$f" ] || { echo "demo: $f is missing; bash scripts/run.sh builds it" >&2; exit 1; }
done

no_display_help() {
  cat >&2 <<EOF
demo: $1 The bridge is a window and needs a graphical screen:
  - On a Linux desktop: run this command in a terminal of that desktop.
  - Over ssh: log in with 'ssh -X' (or 'ssh -Y') and run it again.
  - With no screen at all: 'bash scripts/run.sh --xvfb' runs the demo on a virtual
    screen, presses Start by itself, prints the lap records and saves a screenshot.
EOF
}

# ---- a display -------------------------------------------------------------------
if [ "$XVFB" = 0 ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    no_display_help "No display is set (DISPLAY and WAYLAND_DISPLAY are empty)."
    exit 2
  fi
  if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && ! timeout 10 xdpyinfo >/dev/null 2>&1; then
    no_display_help "The display '$DISPLAY' does not answer."
    exit 2
  fi
else
  for tool in Xvfb xdotool; do
    command -v $tool >/dev/null || { echo "demo: --xvfb needs $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
  done
fi

# ---- the demo's own folder ---------------------------------------------------------
DEMO=build/demo
mkdir -p "$DEMO"
exec 9>"$DEMO/.lock"
flock -n 9 || { echo "demo: another demo is running from this build (build/demo)" >&2; exit 1; }
# The settings file and the ports folder are found beside the running executable.
ln -f "$PROGRAM" "$DEMO/VavizodudOd" 2>/dev/null || cp -f "$PROGRAM" "$DEMO/VavizodudOd"
rm -f "$DEMO/VavizodudOd.TOL" "$DEMO"/*.log "$DEMO/screenshot.png"

PIDS=()
XVFB_PID=""
WINDOW_PID=""
# A child that has ended but not been waited for still answers kill -0.
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}
cleanup() {
  trap - EXIT INT TERM HUP
  local pid any
  for pid in $WINDOW_PID "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  # a moment to end on their own: the tools remove their COM links
  for _ in $(seq 50); do
    any=0
    for pid in $WINDOW_PID "${PIDS[@]}"; do alive "$pid" && any=1; done
    [ $any = 0 ] && break
    sleep 0.1
  done
  for pid in $WINDOW_PID "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted"; exit 130' INT TERM HUP

wait_for() {  # wait_for <seconds> <what> <command...>
  local seconds=$1 what=$2; shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if [ $SECONDS -ge $deadline ]; then echo "demo: gave up waiting for $what" >&2; return 1; fi
    sleep 0.1
  done
}

# ---- the lap display: tx-monitor on COM9 -------------------------------------------
COM=9
"$TOOLS/tx-monitor" --com $COM --ports-dir "$DEMO/ports" >"$DEMO/tx-monitor.log" 2>&1 9>&- &
PIDS+=($!)
if ! wait_for 10 "tx-monitor" test -L "$DEMO/ports/COM$COM"; then
  cat "$DEMO/tx-monitor.log" >&2; exit 1
fi

# ---- the decoder: decoder-sim over TCP ---------------------------------------------
start_simulator() {  # start_simulator <port>; sets SIM_PORT or returns 1
  "$TOOLS/decoder-sim" --protocol $PROTOCOL --tcp "$1" --transponders 4 --lap 10 --spread 1 \
    >"$DEMO/decoder-sim.log" 2>&1 9>&- &
  local pid=$!
  local deadline=$((SECONDS + 10))
  while [ $SECONDS -lt $deadline ]; do
    SIM_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$DEMO/decoder-sim.log")
    if [ -n "$SIM_PORT" ]; then PIDS+=($pid); return 0; fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  return 1
}
if ! start_simulator "$PORT"; then
  echo "demo: port $PORT is taken; the simulator takes a free one instead"
  if ! start_simulator 0; then cat "$DEMO/decoder-sim.log" >&2; exit 1; fi
fi

# ---- a fresh settings file pointing at them ---------------------------------------------
"$TOOLS/vavi-settings" "$DEMO/VavizodudOd.TOL" \
  set-int ComPortTolTx $COM set-int ComType 0 set-int ProtocolType $PROTOCOL_TYPE \
  set-string IPAddress 127.0.0.1 set-int IPPort "$SIM_PORT" >/dev/null

cat <<EOF

VavizodudOd demo - no timing hardware needed
  decoder    decoder-sim: $PROTOCOL_NAME over TCP 127.0.0.1:$SIM_PORT,
             4 transponders (1001-1004), laps of about 10 s     log: $DEMO/decoder-sim.log
  display    tx-monitor on COM$COM ($DEMO/ports/COM$COM)          its lines appear below
  settings   $DEMO/VavizodudOd.TOL, written fresh for the demo
             (the real bridge's build/ui/VavizodudOd.TOL is not touched)

EOF

# ---- the window --------------------------------------------------------------------------
if [ "$XVFB" = 1 ]; then
  rm -f "$DEMO/display"
  Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$DEMO/display" 2>"$DEMO/xvfb.log" 9>&- &
  XVFB_PID=$!
  wait_for 15 "Xvfb" grep -q '^[0-9]' "$DEMO/display" || { cat "$DEMO/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$DEMO/display")"
  if command -v xdpyinfo >/dev/null; then
    x_answers() { xdpyinfo >/dev/null 2>&1; }
    wait_for 15 "Xvfb to answer" x_answers || { cat "$DEMO/xvfb.log" >&2; exit 1; }
  fi
  unset WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
fi

# Qt wants a private runtime folder and complains on every start without one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$PWD/$DEMO/runtime
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
"$DEMO/VavizodudOd" 9>&- &
WINDOW_PID=$!
tail -n +1 -f --pid=$WINDOW_PID "$DEMO/tx-monitor.log" 9>&- &

if [ "$XVFB" = 0 ]; then
  echo 'In the bridge window press "Start". Each passing then shows below as one line'
  echo '("lap 0:00.0000" is a transponder'"'"'s first passing) and the lamps flash.'
  echo 'Close the window (EXIT) to end the demo; the simulator and the monitor stop with it.'
  echo
  status=0
  wait $WINDOW_PID || status=$?
  WINDOW_PID=""
else
  main_window() { xdotool search --onlyvisible --name '^VavizodudOd$' 2>/dev/null | head -n1; }
  have_window() {
    alive $WINDOW_PID || { echo "demo: the window ended at start" >&2; exit 1; }
    [ -n "$(main_window)" ]
  }
  wait_for 30 "the window" have_window || exit 1
  WIN=$(main_window)
  eval "$(xdotool getwindowgeometry --shell "$WIN")"
  # Control centres from the window's size in dialog units (320 x 191).
  click() {  # click <left> <top> <width> <height> in dialog units
    local x=$(( (2 * $1 + $3) * WIDTH / 640 )) y=$(( (2 * $2 + $4) * HEIGHT / 382 ))
    xdotool mousemove --window "$WIN" $x $y click 1
  }
  sleep 1
  echo "(--xvfb: pressing Start on display $DISPLAY, running for $SECONDS_TO_RUN s)"
  click 105 155 61 20
  sleep "$SECONDS_TO_RUN"
  # Take the picture just after a passing, while its lamps are lit.
  records() { grep -c '^transponder' "$DEMO/tx-monitor.log" || true; }
  seen=$(records)
  new_record() { [ "$(records)" -gt "$seen" ]; }
  wait_for 30 "a passing to photograph" new_record || true
  import -window "$WIN" "$DEMO/screenshot.png" 2>/dev/null || true
  click 260 8 52 19   # EXIT
  status=0
  if wait_for 15 "the window to close" eval '! alive $WINDOW_PID'; then
    wait $WINDOW_PID || status=$?
    WINDOW_PID=""
  else
    status=1
  fi
  [ -f "$DEMO/screenshot.png" ] && echo "screenshot: $DEMO/screenshot.png"
fi

count=$(grep -c '^transponder' "$DEMO/tx-monitor.log" || true)
echo
echo "demo: $count lap records reached the lap display; stopping the simulator and the monitor."
exit $status
