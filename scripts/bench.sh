#!/usr/bin/env bash
# Builds the benchmarks and runs them all: the per-passing micro benchmarks
# (bench-core), the end-to-end harness (bridge-harness) and the window's memory while
# it bridges in the demo on a virtual screen; then prints the tables.
#
#   bash scripts/bench.sh            full run, about 8 minutes
#   bash scripts/bench.sh --quick    short runs, about 4 minutes
#
# Further arguments go to bridge-harness (see build/bench/bridge-harness --help). The
# exit code is 1 when a figure misses its target or a run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
for arg in "$@"; do
  [ "$arg" = "--quick" ] && quick=1
done

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAVI_BUILD_BENCH=ON -DVAVI_BUILD_TOOLS=ON >/dev/null
cmake --build build -j 2 --target bench-core bridge-harness
window=0
if grep -q '^VAVI_BUILD_UI:BOOL=ON' build/CMakeCache.txt \
   && cmake --build build -j 2 --target VavizodudOd decoder-sim tx-monitor vavi-settings >/dev/null; then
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
build/bench/bridge-harness --latency-on tranx2/pty,tranx25/pty,tranx2/tcp,tranx25/tcp "$@" \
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
sed -n '/^| figure/,/^$/p' "$out/harness.txt" | sed '/^$/d'
echo "$window_row"
echo
grep '^Machine:' "$out/harness.txt" || true
exit $status
