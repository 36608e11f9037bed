#!/usr/bin/env bash
# Builds the firmware if needed and runs it: the simulated machine, its
# console on this terminal (Ctrl-C ends it). Arguments go to the firmware.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
[ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" "${gen[@]}" >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target tarn >/dev/null
mkdir -p "$root/run"
cd "$root/run"
exec "$root/build/tarn" "$@"
