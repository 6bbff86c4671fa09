#!/usr/bin/env bash
# Installs the Debian packages kestrel needs to build, test and demonstrate
# on Debian 12 or Debian 13, when any is missing: this list is the only place
# they are named. Needs root (or sudo) only when something is missing; a user
# who has neither is told what is missing and what root must run, and the
# script fails before anything else is done.
#
#   bash scripts/install-deps.sh          install what is missing
#   bash scripts/install-deps.sh --list   print the package list
#   bash scripts/install-deps.sh --bench  the same with what only the
#                                         benchmarks need (bench/run.sh)
set -euo pipefail

packages=(
  # Build
  build-essential cmake pkg-config git
  libcups2-dev libcupsimage2-dev libpng-dev libjpeg-dev libpoppler-cpp-dev
  libfontconfig-dev libavahi-client-dev
  # PAPPL, built from Debian's source package with the patches in
  # patches/pappl (scripts/pappl-source.sh): what it builds and links with
  libgnutls28-dev libusb-1.0-0-dev libpam0g-dev zlib1g-dev
  # Tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # cupsd, cupsfilter, lpadmin and lp, CUPS's own filters, ipptool
  cups cups-client cups-filters cups-ipp-utils ghostscript
  # QR codes made (qrencode) and read back (zbarimg)
  qrencode zbar-tools
  # ip for network namespaces; a headless browser and its driver, and the
  # browser's setuid sandbox, which a plain user needs where user namespaces
  # cannot be made (a chroot, a container)
  iproute2 chromium chromium-driver chromium-sandbox python3-selenium
  # systemd-analyze
  systemd
  # Sanitizers, fuzzing, memcheck; llvm brings llvm-symbolizer, which names
  # the functions in the sanitizers' and fuzzers' reports. The sanitizers'
  # and libFuzzer's runtime is added below: its name follows clang's version.
  clang llvm valgrind
  # scripts/format.sh's clang-format, the same version on every release:
  # clang-formats of different versions lay out some code differently
  clang-format-19
  # cpack -G DEB (the package test) reads the binaries' type with file(1)
  file
)

installed() {  # package
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

# Prints libclang-rt-N-dev, the runtime of clang-N, the clang the release's
# clang package depends on (14 on Debian 12, 19 on Debian 13): read from the
# installed clang package, else from the package lists; fails when neither
# has it (no lists yet).
clang_runtime() {
  local depends version
  if installed clang; then
    depends=$(dpkg-query -W -f='${Depends}' clang)
  else
    depends=$(apt-cache show --no-all-versions clang 2>/dev/null | sed -n 's/^Depends: //p')
  fi
  version=$(grep -oE '(^|[ ,])clang-[0-9]+' <<<"$depends" | grep -oE '[0-9]+' | head -n 1 || true)
  [ -n "$version" ] && echo "libclang-rt-$version-dev"
}

# LPrint, the printer application the application's benchmark measures
# beside it (bench/app-jobs.sh).
if [ "${1:-}" = "--bench" ]; then
  packages+=(lprint)
  shift
fi

if runtime=$(clang_runtime); then
  packages+=("$runtime")
fi

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  [ -n "$runtime" ] || echo "libclang-rt-N-dev (N: the version of the release's clang; no package lists to read it from)"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# Without a runtime's name clang is missing too: it is named once the
# package lists are read, below.
[ ${#missing[@]} -eq 0 ] && exit 0

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null || ! sudo -v 2>/dev/null; then
    {
      echo "kestrel: these Debian packages are missing:"
      echo "  ${missing[*]}" | fold -s -w 78 | sed 's/ *$//; 2,$s/^/  /'
      echo "Installing them needs root, and this user ($(id -un)) cannot use sudo."
      echo "Ask root to run this command, then try again:"
      echo "  bash $self"
    } >&2
    exit 1
  fi
  sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed() {
  cat "$log" >&2
  echo "kestrel: installing the packages failed" >&2
  exit 1
}
"${sudo[@]}" apt-get update -qq >"$log" 2>&1 || failed
if [ -z "$runtime" ]; then
  runtime=$(clang_runtime) || { echo "kestrel: the package lists name no clang" >"$log"; failed; }
  missing+=("$runtime")
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1 || failed
