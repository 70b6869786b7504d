#!/usr/bin/env bash
# Sets up, builds and starts the monitor against the built-in simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/src/app/bms-monitor --demo "$@"
