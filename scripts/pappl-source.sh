#!/usr/bin/env bash
# Lays out the PAPPL source the printer application is built on: Debian's
# source package of PAPPL, fetched by name with apt-get through a private
# source list made from this machine's own package sources, its upstream
# tarball checked against the package's checksum, unpacked afresh and patched
# with patches/pappl (in the order of patches/pappl/series).
#
#   bash scripts/pappl-source.sh CACHE SOURCE
#
# CACHE keeps the download (and the private package lists) between builds of
# one checkout; SOURCE is emptied and receives the patched tree. Needs no root.
set -euo pipefail

version=1.3.1
cache=$1
source=$2
top=$(cd "$(dirname "$0")/.." && pwd)
patches=$top/patches/pappl

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

# A copy of every package source of this machine, as deb-src.
private_sources() {
  local dir=$1 f
  rm -rf "$dir"
  mkdir -p "$dir"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$dir/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$dir/$(basename "$f" .list)-src.list"
  done
}

fetch() {
  local apt=$cache/apt
  private_sources "$apt/sources"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$cache/download"
  local options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/sources"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                 -o APT::Sandbox::User=)
  apt-get "${options[@]}" -qq update
  # Only the upstream tarball and the signed description are used, so a
  # mirror that lacks the Debian packaging tarball is no failure.
  (cd "$cache/download" && apt-get "${options[@]}" -qq source --download-only pappl) || true
}

orig=$cache/download/pappl_$version.orig.tar.gz
if [ ! -s "$orig" ]; then
  if ! fetch >"$cache/fetch.log" 2>&1 || [ ! -s "$orig" ]; then
    cat "$cache/fetch.log" >&2
    echo "pappl-source: could not fetch Debian's source package of PAPPL $version" >&2
    exit 1
  fi
fi

# The description's SHA-256 of the tarball; apt checked the description
# against the archive's signed index.
want=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$cache"/download/pappl_"$version"-*.dsc |
       awk -v f="pappl_$version.orig.tar.gz" '$3 == f { print $1; exit }')
got=$(sha256sum "$orig" | cut -d' ' -f1)
if [ -z "$want" ] || [ "$want" != "$got" ]; then
  echo "pappl-source: $orig does not match its package's checksum; remove $cache and retry" >&2
  exit 1
fi

rm -rf "$source"
mkdir -p "$source"
tar -xzf "$orig" -C "$source" --strip-components=1
while read -r patch _; do
  case $patch in ''|'#'*) continue ;; esac
  if ! patch -d "$source" -p1 --batch --quiet --no-backup-if-mismatch <"$patches/$patch"; then
    echo "pappl-source: $patch does not apply to PAPPL $version" >&2
    exit 1
  fi
done <"$patches/series"
