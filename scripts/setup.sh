#!/usr/bin/env bash
# Installs what the project needs to build, run and test, from Debian's packages.
# (libclang-rt-14-dev holds clang's sanitizer and libFuzzer runtimes, which clang only
# recommends; llvm gives the symbolizer for sanitizer reports and llvm-cov. libpq-dev is
# the PostgreSQL client of the optional shared ledger; postgresql gives its tests a real
# server, which scripts/pg_test_server.sh starts in a temporary folder; openssl makes the
# certificates of its TLS test server; python3 reads the slots' line benchmark, bench/line_bench.sh.)
# Idempotent: packages already present are left alone, and apt-get runs only when
# something is missing. ccache keeps the rebuilds of unchanged sources cheap.
set -euo pipefail

PACKAGES=(
  g++ clang clang-format-14 cmake ninja-build pkg-config ccache
  libclang-rt-14-dev llvm
  qtbase5-dev qtbase5-dev-tools
  nlohmann-json3-dev libbenchmark-dev
  fonts-noto-cjk fonts-noto-color-emoji
  xvfb xauth x11-utils imagemagick
  g++-mingw-w64-x86-64
  iproute2 net-tools python3
  libqrcodegencpp-dev zbar-tools poppler-utils
  libpq-dev postgresql openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
