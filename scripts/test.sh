#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, the address/undefined and thread
# sanitizer builds, and short fuzz runs. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
passed=0
failed=0

for preset in ${BMS_TEST_PRESETS:-debug asan tsan}; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  log=$(mktemp)
  status=0
  ctest --preset "$preset" -j "$jobs" | tee "$log" || status=$?
  # "100% tests passed, 0 tests failed out of 224"
  if summary=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1); then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    echo "tests: $passed passed, $((failed > 0 ? failed : 1)) failed"
    exit "$status"
  fi
done

if [ "${BMS_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  scripts/run-fuzzers.sh ${BMS_FUZZ_SECONDS:+"$BMS_FUZZ_SECONDS"}
fi

echo "tests: $passed passed, $failed failed"
