#!/usr/bin/env bash
# Installs what is missing, builds the firmware twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both.
set -euo pipefail

usage() {
  cat <<'EOT'
Usage: scripts/test.sh

Installs the missing Debian packages, builds the firmware twice (build/:
plain; build-asan/: AddressSanitizer + UndefinedBehaviorSanitizer) and runs
every test in both. It takes no arguments; to run some tests only, build once
and use ctest, e.g.
  ctest --test-dir build -R 'MonTest' --output-on-failure
EOT
}

if [ $# -gt 0 ]; then
  if [ $# -eq 1 ] && { [ "$1" = -h ] || [ "$1" = --help ]; }; then usage; exit 0; fi
  echo "scripts/test.sh: unknown argument '$1'" >&2
  usage >&2
  exit 2
fi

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
failed=()
for variant in build build-asan; do
  echo "=== tests: $variant"
  if ! ctest --test-dir "$variant" -j "$jobs" --output-on-failure; then
    status=1
    failed+=("$variant")
  fi
done
# Repeated last, where a short tail of the output still shows it.
for variant in "${failed[@]}"; do
  echo "=== failed in $variant:"
  cat "$variant/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || echo "(no list)"
done
exit $status
