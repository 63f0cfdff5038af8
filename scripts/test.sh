#!/usr/bin/env bash
# Builds everything and runs every test: once in the normal build, once under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded subsystems under
# ThreadSanitizer, then each fuzz target for a short while (when clang is there), then
# the Debian package: built, installed, used by operators who are not root, upgraded and
# purged (as root only; it leaves the machine as it found it).
# VAVI_TEST_STAGES picks stages (default "normal asan tsan fuzz package").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)
STAGES=${VAVI_TEST_STAGES:-normal asan tsan fuzz package}
export QT_QPA_PLATFORM=offscreen

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

for stage in $STAGES; do
  echo "=== $stage ==="
  case $stage in
    normal)
      build build
      ctest --test-dir build --output-on-failure -j "$JOBS"
      ;;
    asan)
      build build-asan -DENABLE_SANITIZER_ADDRESS=ON -DENABLE_SANITIZER_UNDEFINED=ON \
        -DVAVI_BUILD_BENCH=OFF
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j "$JOBS"
      ;;
    tsan)
      build build-tsan -DENABLE_SANITIZER_THREAD=ON -DVAVI_BUILD_UI=OFF \
        -DVAVI_BUILD_TOOLS=OFF -DVAVI_BUILD_BENCH=OFF
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L 'platform|links|core'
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
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
done
