#!/usr/bin/env bash
# Runs every fuzzer of the fuzz preset for a bounded time over its committed corpus.
# Usage: scripts/run-fuzzers.sh [seconds-each]
# Without seconds-each, the fuzzers share 75 s (at least 5 s each), so that the fuzz stage of
# the CI stays as long as more fuzzers are added.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz/fuzz
count=$(find "$build" -maxdepth 1 -name 'fuzz_*' -type f -perm -u+x | wc -l)
seconds=${1:-$(( count > 0 && 75 / count > 5 ? 75 / count : 5 ))}
status=0
for fuzzer in "$build"/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  echo "fuzz: $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/" "$work" "$corpus" >"$work/log" 2>&1; then
    tail -40 "$work/log"
    echo "fuzz: $name FAILED; artifacts in $work"
    status=1
  else
    grep -E '#[0-9]+.*DONE' "$work/log" | tail -1 || true  # its coverage at the end
    rm -rf "$work"
  fi
done
exit $status
