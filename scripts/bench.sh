#!/usr/bin/env bash
# Builds the benchmarks and runs them all: the per-passing micro benchmarks
# (bench-core), the end-to-end harness (bridge-harness, the bridge with and without its
# journal among its runs) and the window's memory while it bridges in the demo on a
# virtual screen; then prints the tables.
#
#   bash scripts/bench.sh            full run, about 10 minutes
#   bash scripts/bench.sh --quick    short runs, about 5 minutes
#   bash scripts/bench.sh --windows  the bare 20 ms waker, latency beside the bare
#                                    relay and burst of the Linux bridge and of the
#                                    Windows build's bridge under Wine, side by side
#                                    (about 6 minutes)
#
# Further arguments go to bridge-harness (see build/bench/bridge-harness --help). The
# exit code is 1 when a figure misses its target or a run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh

quick=0
windows=0
harness_args=()
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1; harness_args+=("$arg") ;;
    --windows) windows=1 ;;
    *) harness_args+=("$arg") ;;
  esac
done

bash scripts/install-deps.sh

if [ $windows -eq 1 ]; then
  # The same harness on Linux plays the devices for both bridges: under Wine the
  # bridge process is bench-bridge.exe and the devices' ptys are its COM ports.
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAVI_BUILD_BENCH=ON -DVAVI_BUILD_TOOLS=ON >/dev/null
  cmake --build build -j "$VAVI_JOBS" --target bridge-harness
  cmake -S . -B build-win -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DVAVI_BUILD_BENCH=ON >/dev/null
  cmake --build build-win -j "$VAVI_JOBS" --target bench-bridge
  export WINEPREFIX=$PWD/build-win/wine-bench
  unset DISPLAY WAYLAND_DISPLAY
  bash cmake/wine-run.sh "$WINEPREFIX"
  wineserver -k 2>/dev/null || true
  # One persistent server with Wine's background processes already up, as the tests
  # run: a bridge started later pays for neither.
  wineserver -p >/dev/null 2>&1
  trap 'wineserver -k 2>/dev/null || true' EXIT
  bash cmake/wine-run.sh "$WINEPREFIX" wineboot.exe </dev/null >/dev/null 2>&1
  parts=(--only waker,latency,burst --latency-on tranx2/pty,tranx25/pty,tranx2/tcp,tranx25/tcp)
  out=$(mktemp -d /tmp/vavi-bench-out-XXXXXX)
  trap 'rm -rf "$out"; wineserver -k 2>/dev/null || true' EXIT
  status=0
  echo "== bridge-harness, the Linux bridge"
  build/bench/bridge-harness "${parts[@]}" "${harness_args[@]}" | tee "$out/linux.txt" || status=1
  echo
  echo "== bridge-harness, the Windows bridge under Wine"
  build/bench/bridge-harness "${parts[@]}" --windows-bridge build-win/bench/bench-bridge.exe \
    --wine-prefix "$WINEPREFIX" "${harness_args[@]}" | tee "$out/windows.txt" || status=1
  echo
  echo "== Summary: bash scripts/bench.sh $*  ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores)"
  for side in linux windows; do
    echo
    echo "-- $side"
    sed -n '/^| figure | measured | floor/,/^$/p' "$out/$side.txt" | sed '/^$/d'
    grep -E '^(Machine|Bridge process):' "$out/$side.txt" || true
  done
  exit $status
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAVI_BUILD_BENCH=ON -DVAVI_BUILD_TOOLS=ON >/dev/null
cmake --build build -j "$VAVI_JOBS" --target bench-core bridge-harness
window=0
if grep -q '^VAVI_BUILD_UI:BOOL=ON' build/CMakeCache.txt \
   && cmake --build build -j "$VAVI_JOBS" --target VavizodudOd decoder-sim tx-monitor vavi-settings >/dev/null; then
  window=1
fi

if [ $quick -eq 1 ]; then
  core_args=(--benchmark_min_time=0.1)
  demo_seconds=10
else
  core_args=(--benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
  demo_seconds=30
fi

out=$(mktemp -d /tmp/vavi-bench-out-XXXXXX)
trap 'rm -rf "$out"' EXIT
status=0

echo "== bench-core ${core_args[*]}"
build/bench/bench-core "${core_args[@]}" --benchmark_color=false | tee "$out/core.txt"

echo
echo "== bridge-harness"
build/bench/bridge-harness --latency-on tranx2/pty,tranx25/pty,tranx2/tcp,tranx25/tcp "${harness_args[@]}" \
  | tee "$out/harness.txt" || status=$?

# The window in the demo: shown on a virtual screen, Start pressed, passings from the
# decoder simulator over TCP to the lap-display monitor. Its resident size is sampled
# twice a second for as long as it runs.
window_row="| window process resident | not measured: the build has no window | - | - | < 80 MB | - |"
if [ $window -eq 1 ]; then
  echo
  echo "== window (scripts/demo.sh --xvfb --seconds $demo_seconds)"
  bash scripts/demo.sh --xvfb --seconds "$demo_seconds" >"$out/demo.log" 2>&1 &
  demo=$!
  program=$PWD/build/demo/VavizodudOd
  pid=""
  rss_max=0
  hwm=0
  while kill -0 $demo 2>/dev/null; do
    if [ -z "$pid" ]; then
      for p in /proc/[0-9]*; do
        if [ "$(readlink "$p/exe" 2>/dev/null)" = "$program" ]; then pid=${p#/proc/}; break; fi
      done
    fi
    if [ -n "$pid" ] && [ -r "/proc/$pid/status" ]; then
      rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$rss" ] && [ "$rss" -gt "$rss_max" ] && rss_max=$rss
      [ -n "$peak" ] && [ "$peak" -gt "$hwm" ] && hwm=$peak
    fi
    sleep 0.5
  done
  demo_status=0
  wait $demo || demo_status=$?
  records=$(sed -n 's/^demo: \([0-9]*\) lap records.*/\1/p' "$out/demo.log")
  tail -n 3 "$out/demo.log"
  if [ $demo_status -ne 0 ] || [ "$hwm" -eq 0 ]; then
    window_row="| window process resident | not measured: the demo failed (exit $demo_status) | - | - | < 80 MB | **no** |"
    status=1
  else
    met=yes
    [ "$hwm" -ge $((80 * 1024)) ] && { met="**no**"; status=1; }
    # awk prints "%.1f" with the locale's decimal point; the table is in the C form.
    window_row=$(LC_ALL=C awk -v r="$rss_max" -v h="$hwm" -v n="${records:-0}" -v s="$demo_seconds" -v m="$met" 'BEGIN {
      printf "| window process resident (demo on Xvfb, Start pressed, %d records in %d s) | %.1f MB (peak %.1f MB) | - | %.2f of the target | < 80 MB | %s |", n, s, r / 1024, h / 1024, h / 1024 / 80, m }')
  fi
fi

echo
echo "== Summary: bash scripts/bench.sh $*  ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores)"
sed -n '/^Rates per second/,$p' "$out/core.txt"
echo
sed -n '/^| figure | measured | floor/,/^$/p' "$out/harness.txt" | sed '/^$/d'
echo "$window_row"
echo
sed -n '/^| figure | measured | bare/,/^$/p' "$out/harness.txt" | sed '/^$/d'
echo
grep '^Machine:' "$out/harness.txt" || true
exit $status
