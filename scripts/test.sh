#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, the address/undefined and thread
# sanitizer builds, and short fuzz runs. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

for preset in ${BMS_TEST_PRESETS:-debug asan tsan}; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

if [ "${BMS_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  scripts/run-fuzzers.sh "${BMS_FUZZ_SECONDS:-15}"
fi
