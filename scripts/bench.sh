#!/usr/bin/env bash
# Builds the release preset and prints the groups of benchmark figures: the frame path,
# decoding, the monitor end to end, the history store and bms-cli watch. Timings are for
# reading, not
# pass/fail.
#
#   scripts/bench.sh
# Environment: BMS_BENCH_BUILD_DIR (default build/release), BMS_BENCH_JOBS (default nproc),
# BMS_BENCH_XVFB=0 to time the start-up on the offscreen platform instead of a fresh Xvfb
# server (xcb), BMS_BENCH_COMPARE (default cutecom; `apt-get install cutecom` for the
# comparison).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BMS_BENCH_BUILD_DIR:-$root/build/release}
jobs=${BMS_BENCH_JOBS:-$(nproc)}
compare=${BMS_BENCH_COMPARE:-cutecom}

cd "$root"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target bench_frame_path bench_decode bench_monitor bench_history \
    bench_diagnose bench_review bench_demo_prefill bench_watch bench_window_block bms-monitor \
    bms-trends bms-report bms-cli \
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
# The start-up is timed as a user meets it, on an X server: under the offscreen platform
# both programs skip most of what a desktop loads.
if [[ "${BMS_BENCH_XVFB:-1}" == 1 && -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
    on_x_server=(xvfb-run -a -s "-screen 0 1280x1024x24")
else
    on_x_server=()
    [[ -n "${DISPLAY:-}" ]] || echo "(start-up timed offscreen: apt-get install xvfb for an X server)"
fi
timeout 600 "${on_x_server[@]}" "$build/bench/bench_monitor" --monitor "$build/src/app/bms-monitor" \
    --compare "$compare"

echo
# The window's own thread while its port opens, closes, changes and while it exits.
QT_QPA_PLATFORM=offscreen timeout 300 "$build/bench/bench_window_block" --runs 5

echo
echo "== 4. the history store: recording, file size, one pack's trends of 1,000,000 readings =="
# Bounded: 2,000 synchronous appends, then a file of 2,000,000 readings (about 450 MB in the
# temporary folder, removed at the end).
timeout 600 "$build/bench/bench_history" --benchmark_color=false

echo
echo "== 5. bms-cli watch: 8 simulated boards (processes of their own), 10 cycles each =="
# Bounded: about 30 s of cycles at the shortest interval.
timeout 300 "$build/bench/bench_watch" --cli "$build/src/cli/bms-cli" --boards 8 --cycles 10

echo
echo "== 6. bms-cli watch --mqtt: 32 simulated boards (processes of their own) at 3 s to a local mosquitto =="
# Bounded: 10 cycles of 3 s and the broker's drain.
timeout 300 "$build/bench/bench_watch" --cli "$build/src/cli/bms-cli" --boards 32 --cycles 10 \
    --interval 3 --mqtt 1

echo
echo "== 7. the diagnosis of one pack from a history file, beside SQLite's scan of the same columns =="
# Bounded: the pack model's day, then files of 1,000,000 and 2,540,196 readings (about 180 and
# 460 MB) in the temporary folder; each case a process of its own, three runs each.
timeout 900 "$build/bench/bench_diagnose" --readings 1000000 --cli "$build/src/cli/bms-cli"
timeout 1500 "$build/bench/bench_diagnose" --readings 2540196 --cli "$build/src/cli/bms-cli"

echo
echo "== 8. the review of one pack with 1,000,000 readings in visits, and a service report's content =="
# Bounded: the pack model's day, then a file of 1,000,000 readings in the temporary folder.
timeout 600 "$build/bench/bench_review"

echo
echo "== 9. the demo's pre-fill: two visits of the demo pack made and recorded at start =="
timeout 120 "$build/bench/bench_demo_prefill" --benchmark_color=false
