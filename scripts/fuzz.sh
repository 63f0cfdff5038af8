#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers
# included) and runs each for a set time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGETs from decoder_tranx2 decoder_tranx25
# decoder_p3 decoder_rmonitor settings_file lap_time (default all), one after another, or all at once with
# VAVI_FUZZ_PARALLEL=1. Each target grows its own corpus in fuzz/out/<target>/corpus,
# starting from the seeds in fuzz/corpus/<target>; a crashing input is left in
# fuzz/out/<target>/ and the script fails. Keep such an input in
# fuzz/regressions/<target>/ with the fix: the normal build replays it as a test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh

SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(decoder_tranx2 decoder_tranx25 decoder_p3 decoder_rmonitor settings_file lap_time)

find_tool() {  # the unversioned name, else Debian's versioned one
  command -v "$1" 2>/dev/null || command -v "$1-14" 2>/dev/null || { echo "fuzz: $1 not found" >&2; exit 2; }
}
CC_FUZZ=$(find_tool clang)
CXX_FUZZ=$(find_tool clang++)

CC=$CC_FUZZ CXX=$CXX_FUZZ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVAVI_BUILD_FUZZ=ON -DVAVI_BUILD_TESTS=OFF -DVAVI_BUILD_UI=OFF -DVAVI_BUILD_TOOLS=OFF \
  -DVAVI_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$VAVI_JOBS" >/dev/null

run_target() {  # run_target <name>
  local name=$1 out=fuzz/out/$1
  mkdir -p "$out/corpus"
  # -rss_limit_mb and -malloc_limit_mb make unbounded memory a finding, not a slow death.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/fuzz_$name" "$out/corpus" "fuzz/corpus/$name" \
      -max_total_time="$SECONDS_EACH" -rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=10 \
      -artifact_prefix="$out/" -print_final_stats=1 >"$out/log" 2>&1
}

status=0
if [ "${VAVI_FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for t in "${TARGETS[@]}"; do run_target "$t" & pids+=($!); done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || { echo "fuzz: ${TARGETS[$i]} FAILED, see fuzz/out/${TARGETS[$i]}/log" >&2; status=1; }; done
else
  for t in "${TARGETS[@]}"; do
    run_target "$t" || { echo "fuzz: $t FAILED, see fuzz/out/$t/log" >&2; status=1; }
  done
fi

for t in "${TARGETS[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "fuzz/out/$t/log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "fuzz/out/$t/log" | tail -1 || true)
  echo "fuzz: $t ${SECONDS_EACH}s, $runs inputs, $cov"
done
exit $status
