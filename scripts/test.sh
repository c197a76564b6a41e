#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, and runs every test in the shipped
# build, again under AddressSanitizer and UndefinedBehaviorSanitizer, and the threading tests
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

JOBS=$(nproc)

echo "== formatting =="
# Every C and C++ source as .clang-format lays it out; a difference fails the run.
git ls-files '*.c' '*.cpp' '*.h' | grep -v '^tests/fuzz_corpus/' | xargs clang-format --dry-run --Werror
echo "formatting: every source as .clang-format lays it out"

run_suite() {
  local dir=$1; shift
  local label=$1; shift
  local targets=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  if [ -n "$targets" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" -j"$JOBS" --target $targets
  else
    cmake --build "$dir" -j"$JOBS"
  fi
  if [ -n "$label" ]; then
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" -L "$label"
  else
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS"
  fi
}

echo "== shipped build =="
run_suite build/release "" ""
echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/asan "" "" -DTESSA_SANITIZE=address,undefined -DTESSA_BENCH=OFF
echo "== ThreadSanitizer =="
# Only what the threading tests (label tsan) need.
TSAN_TARGETS="test_engine_threads test_soak test_host_threads Tessaloquin test_lv2_threads Tessaloquin_lv2"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite build/tsan tsan "$TSAN_TARGETS" -DTESSA_SANITIZE=thread -DTESSA_BENCH=OFF
