#!/bin/sh
# Checks the packaged service unit: its exposure under `systemd-analyze security` is at most
# 2.5, and `systemd-analyze verify` finds nothing to say about it. scripts/setup.sh installs
# systemd-analyze, so its absence is a failure, not a skip.
# Usage: check_service_unit.sh UNIT BMS_CLI
set -eu
unit=$1
cli=$2

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is missing (Debian's systemd package; scripts/setup.sh installs it)."
  exit 1
fi

# --threshold counts tenths: exposure 2.5 passes, 2.6 fails.
if ! report=$(systemd-analyze security --offline=true --threshold=25 "$unit" 2>&1); then
  printf '%s\n' "$report"
  echo "The unit's exposure is above 2.5, or it could not be analysed."
  exit 1
fi
printf '%s\n' "$report" | grep 'Overall exposure level'

# verify wants the program where ExecStart= names it; the copy names the one just built and is
# otherwise the packaged unit. Unknown or misspelt settings are only warned about, so any
# output fails the check.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sed "s|/usr/bin/bms-cli|$cli|" "$unit" >"$scratch/bms-watch.service"
if ! said=$(systemd-analyze verify --man=no "$scratch/bms-watch.service" 2>&1) || [ -n "$said" ]; then
  printf '%s\n' "$said"
  echo "systemd-analyze verify finds fault with the unit."
  exit 1
fi
echo "systemd-analyze verify: no remarks."
