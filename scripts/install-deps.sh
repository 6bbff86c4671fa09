#!/usr/bin/env bash
# Installs the Debian packages kestrel needs to build, test and demonstrate,
# when any is missing. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libcups2-dev libcupsimage2-dev libpng-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  cups cups-client cups-filters ghostscript
  clang libclang-rt-14-dev clang-format valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
