#!/usr/bin/env bash
# Installs the Debian packages that are missing: what the firmware needs to
# build ("build"), and with "test" also what the tests need and the telnet
# and FTP clients the README uses.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/libtelnet.h ] || need+=(libtelnet-dev)
[ -f /usr/include/openssl/evp.h ] || need+=(libssl-dev)
if [ "${1:-build}" = test ]; then
  command -v python3 >/dev/null || need+=(python3)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  [ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
  command -v curl >/dev/null || need+=(curl)
  command -v lftp >/dev/null || need+=(lftp)
  command -v ip >/dev/null || need+=(iproute2)
  command -v telnet >/dev/null || need+=(telnet)
  command -v ftp >/dev/null || need+=(ftp)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi
