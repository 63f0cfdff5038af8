#!/usr/bin/env bash
# Checks that the folders' include table holds (scripts/check-includes.py), then builds
# everything, warnings as errors, holds the code to the checks of .clang-tidy
# (scripts/tidy.sh: the Linux build's here, the Windows build's in its stage) and runs
# every test: once in the normal build, once under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the threaded subsystems under ThreadSanitizer, then
# each fuzz target for a short while (when clang is there), then the Debian package:
# built, installed, used by operators who are not root, upgraded and purged (as root
# only; it leaves the machine as it found it), then the Windows build's tests under Wine.
# VAVI_TEST_STAGES picks stages (default "normal asan tsan fuzz package windows"); VAVI_JOBS
# how many jobs build and test at once (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
bash scripts/install-deps.sh

STAGES=${VAVI_TEST_STAGES:-normal asan tsan fuzz package windows}
export QT_QPA_PLATFORM=offscreen

# GCC and MinGW: a warning fails the build here. The fuzz stage's clang builds without it.
build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAVI_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$VAVI_JOBS"
}

# Prints each skipped GoogleTest case of the last ctest run with its reason: where a
# whole program is one test, ctest shows neither.
print_skipped() {  # print_skipped <build dir>
  awk '
    /^\[ RUN      \]/ { reason = ""; inreason = 0; next }
    /: Skipped$/ { inreason = 1; next }
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { sub(/ \([0-9]+ ms\)$/, "", $0); print $0 " -- " reason; n++; next }
    /^\[/ { inreason = 0 }
    inreason && NF { reason = reason (reason == "" ? "" : " ") $0 }
    END { print (n ? n : "no") " skipped case" (n == 1 ? "" : "s") }
  ' "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true
}

for stage in $STAGES; do
  echo "=== $stage ==="
  case $stage in
    normal)
      python3 scripts/check-includes.py
      build build
      bash scripts/tidy.sh build
      ctest --test-dir build --output-on-failure -j "$VAVI_JOBS"
      ;;
    asan)
      build build-asan -DENABLE_SANITIZER_ADDRESS=ON -DENABLE_SANITIZER_UNDEFINED=ON \
        -DVAVI_BUILD_BENCH=OFF
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j "$VAVI_JOBS"
      ;;
    tsan)
      build build-tsan -DENABLE_SANITIZER_THREAD=ON -DVAVI_BUILD_UI=OFF \
        -DVAVI_BUILD_TOOLS=OFF -DVAVI_BUILD_BENCH=OFF
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir build-tsan --output-on-failure -j "$VAVI_JOBS" -L 'platform|links|core|web'
      ;;
    fuzz)
      if command -v clang++ >/dev/null || command -v clang++-14 >/dev/null; then
        bash scripts/fuzz.sh "${VAVI_FUZZ_SECONDS:-20}"
      else
        echo "clang++ not found: fuzz stage skipped"
      fi
      ;;
    package)
      # Exit status 77: not root, nothing was tried.
      rc=0
      python3 tests/package/test_package.py || rc=$?
      [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ] || exit "$rc"
      ;;
    windows)
      build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
      bash scripts/tidy.sh build-win
      # The road end to end and the Windows program's end-to-end cases run between the
      # Linux simulator and monitor.
      cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAVI_WARNINGS_AS_ERRORS=ON >/dev/null
      cmake --build build -j "$VAVI_JOBS" --target decoder-sim tx-monitor vavi-settings
      # The Wine prefix is made once, before ctest lists the tests, and one Wine server
      # with Wine's own background processes serves the whole run instead of starting
      # for every program. Those processes start with their output going nowhere:
      # started by a test, they would hold its output pipe open after it ends.
      export WINEPREFIX=$PWD/build-win/wine
      bash cmake/wine-run.sh "$WINEPREFIX"
      wineserver -k 2>/dev/null || true  # one left from an earlier run of this folder
      # Its own output is a dump of its whole object table (over 100 MB in a run), so it
      # goes nowhere rather than into the stage's log.
      wineserver -p >/dev/null 2>&1
      trap 'wineserver -k 2>/dev/null || true' EXIT
      bash cmake/wine-run.sh "$WINEPREFIX" wineboot.exe </dev/null >/dev/null 2>&1
      status=0
      ctest --test-dir build-win --output-on-failure -j "$VAVI_JOBS" || status=$?
      wineserver -k 2>/dev/null || true
      trap - EXIT
      unset WINEPREFIX
      print_skipped build-win
      [ $status -eq 0 ] || exit $status
      ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
done
