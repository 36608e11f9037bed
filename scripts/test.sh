#!/usr/bin/env bash
# Installs what is missing, builds the firmware twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

jobs=$(nproc)
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)

for variant in build build-asan; do
  opts=(-DCMAKE_BUILD_TYPE=Release)
  [ "$variant" = build-asan ] && opts+=(-DTARN_SANITIZE=ON)
  cmake -S . -B "$variant" "${gen[@]}" "${opts[@]}" >/dev/null
  cmake --build "$variant" -j "$jobs"
done

status=0
for variant in build build-asan; do
  echo "=== tests: $variant"
  ctest --test-dir "$variant" -j "$jobs" --output-on-failure || status=1
done
exit $status
