#!/usr/bin/env bash
# Installs what the build and the tests need beyond a fresh Debian 12 machine.
# Idempotent: packages already present are left alone, so the usual cost is one
# dpkg query. Required packages missing and no root: fail with the command to run.
# Optional packages (peer clients used by a few tests) are installed when
# possible; the tests that need them report themselves skipped otherwise.
set -euo pipefail

required=(
  cmake ninja-build g++ clang libclang-rt-14-dev python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libtirpc-dev clang-format
)
optional=(
  python3-pyvisa python3-pyvisa-py lxi-tools rpcbind
)

missing() {
  local pkg status
  for pkg in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "installed" ] || printf '%s\n' "$pkg"
  done
}

mapfile -t need < <(missing "${required[@]}")
mapfile -t want < <(missing "${optional[@]}")
[ ${#need[@]} -eq 0 ] && [ ${#want[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#need[@]} -gt 0 ]; then
    echo "setup: missing packages: ${need[*]}" >&2
    echo "setup: run as root: apt-get update && apt-get install -y ${need[*]}" >&2
    exit 1
  fi
  echo "setup: optional packages not installed (not root): ${want[*]}" >&2
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
apt_updated=0
apt_update() {
  if [ $apt_updated -eq 0 ]; then
    apt-get update -qq
    apt_updated=1
  fi
}

if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  apt_update
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
for pkg in "${want[@]}"; do
  apt_update || true
  if ! apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null 2>&1; then
    echo "setup: optional package $pkg could not be installed; tests that need it will be skipped" >&2
  fi
done
