#!/usr/bin/env bash
# Builds the release preset and prints the groups of benchmark figures: the frame path,
# decoding, the monitor end to end, and the history store. Timings are for reading, not
# pass/fail.
#
#   scripts/bench.sh
# Environment: BMS_BENCH_BUILD_DIR (default build/release), BMS_BENCH_JOBS (default nproc),
# BMS_BENCH_XVFB=1 to time the start-up once more under a fresh Xvfb server, BMS_BENCH_COMPARE
# (default cutecom; `apt-get install cutecom` for the comparison).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BMS_BENCH_BUILD_DIR:-$root/build/release}
jobs=${BMS_BENCH_JOBS:-$(nproc)}
compare=${BMS_BENCH_COMPARE:-cutecom}

cd "$root"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target bench_frame_path bench_decode bench_monitor bench_history bench_watch \
    bms-monitor bms-cli \
    >/dev/null || {
    echo "bench.sh: build failed (Google Benchmark missing? apt-get install libbenchmark-dev)" >&2
    exit 1
}

echo "== machine =="
echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -n1), nproc $(nproc)"
echo "kernel: $(uname -r); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo

echo "== 1. frame path: Feed and CheckFrame over an 8 MiB recorded stream, beside memchr =="
"$build/bench/bench_frame_path" --benchmark_color=false
echo

echo "== 2. decoding: DecodeResponse with a display that draws nothing and the system clock =="
"$build/bench/bench_decode" --benchmark_color=false
echo

echo "== 3. the monitor end to end =="
# Bounded: about 35 s of read cycles, 15 s of auto-read cycles, 12 program starts of 3 s.
timeout 600 "$build/bench/bench_monitor" --monitor "$build/src/app/bms-monitor" \
    --compare "$compare"
if [[ "${BMS_BENCH_XVFB:-0}" == 1 && -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
    echo
    echo "-- start-up again under Xvfb --"
    timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/bench_monitor" \
        --monitor "$build/src/app/bms-monitor" --compare "$compare" --startup-only 1
fi

echo
echo "== 4. the history store: recording, file size, one pack's trends of 1,000,000 readings =="
# Bounded: 2,000 synchronous appends, then a file of 2,000,000 readings (about 450 MB in the
# temporary folder, removed at the end).
timeout 600 "$build/bench/bench_history" --benchmark_color=false

echo
echo "== 5. bms-cli watch --mqtt: 32 simulated boards (processes of their own) at 3 s to a local mosquitto =="
# Bounded: 10 cycles of 3 s and the broker's drain.
timeout 300 "$build/bench/bench_watch" --cli "$build/src/cli/bms-cli" --boards 32 --cycles 10 \
    --interval 3 --mqtt 1
