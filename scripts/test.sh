#!/usr/bin/env bash
# Installs what is missing, builds the firmware twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/libtelnet.h ] || need+=(libtelnet-dev)
[ -f /usr/include/openssl/evp.h ] || need+=(libssl-dev)
command -v curl >/dev/null || need+=(curl)
command -v lftp >/dev/null || need+=(lftp)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi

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
