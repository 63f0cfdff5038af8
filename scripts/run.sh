#!/usr/bin/env bash
# Builds VavizodudOd and starts it.
#
#   bash scripts/run.sh              the demo: the bridge between a simulated decoder and a
#                                    simulated lap display, no hardware needed (scripts/demo.sh)
#   bash scripts/run.sh --xvfb       the demo without a screen: runs by itself, saves a screenshot
#   bash scripts/run.sh --no-demo    the bridge alone, with its own settings, for real hardware
#   bash scripts/run.sh --help       every option
set -euo pipefail
cd "$(dirname "$0")/.."

DEMO=1
ARGS=()
for arg in "$@"; do
  case $arg in
    --no-demo) DEMO=0 ;;
    -h|--help) exec bash scripts/demo.sh --help ;;
    *) ARGS+=("$arg") ;;
  esac
done
if [ $DEMO = 0 ] && [ ${#ARGS[@]} -gt 0 ]; then
  echo "run.sh: --no-demo takes no other option (got ${ARGS[*]})" >&2
  exit 2
fi

. scripts/jobs.sh
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$VAVI_JOBS" --target VavizodudOd decoder-sim tx-monitor vavi-settings

if [ $DEMO = 1 ]; then
  exec bash scripts/demo.sh "${ARGS[@]}"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'EOF'
run.sh: no display is set (DISPLAY and WAYLAND_DISPLAY are empty). The bridge is a window
and needs a graphical screen: run this in a terminal of the desktop, or log in with
'ssh -X' and run it again.
EOF
  exit 2
fi
if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && ! timeout 10 xdpyinfo >/dev/null 2>&1; then
  echo "run.sh: the display '$DISPLAY' does not answer; the bridge is a window and needs one." >&2
  exit 2
fi
echo "VavizodudOd: settings in build/ui/VavizodudOd.TOL, COM links in build/ui/ports/"
exec build/ui/VavizodudOd
