#!/usr/bin/env bash
# Builds the benchmarks and runs them all: the per-passing micro benchmarks
# (bench-core) and the end-to-end harness (bridge-harness), then prints both tables.
# The window's memory is measured too when the build has the window program.
#
#   scripts/bench.sh            full run, about 12 minutes
#   scripts/bench.sh --quick    short runs, about 4 minutes
#
# Further arguments go to bridge-harness (see bridge-harness --help). The exit code
# is the harness's: 1 when a figure misses its target or a run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
for arg in "$@"; do
  [ "$arg" = "--quick" ] && quick=1
done

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAVI_BUILD_BENCH=ON -DVAVI_BUILD_TOOLS=ON >/dev/null
cmake --build build -j 2 --target bench-core bridge-harness
if [ -f build/CMakeCache.txt ] && grep -q '^VAVI_BUILD_UI:BOOL=ON' build/CMakeCache.txt; then
  cmake --build build -j 2 --target VavizodudOd 2>/dev/null || true
fi

if [ $quick -eq 1 ]; then
  core_args=(--benchmark_min_time=0.1)
else
  core_args=(--benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
fi
window_args=()
[ -x build/ui/VavizodudOd ] && window_args=(--window build/ui/VavizodudOd)

out=$(mktemp -d /tmp/vavi-bench-out-XXXXXX)
echo "== bench-core ${core_args[*]}"
build/bench/bench-core "${core_args[@]}" --benchmark_color=false | tee "$out/core.txt"

echo
echo "== bridge-harness"
status=0
build/bench/bridge-harness --latency-on tranx2/pty,tranx25/pty,tranx2/tcp,tranx25/tcp \
  ${window_args[@]+"${window_args[@]}"} "$@" | tee "$out/harness.txt" || status=$?

echo
echo "== Summary: scripts/bench.sh $*  ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores)"
sed -n '/^Rates per second/,$p' "$out/core.txt"
echo
sed -n '/^| figure/,$p' "$out/harness.txt"
rm -rf "$out"
exit $status
