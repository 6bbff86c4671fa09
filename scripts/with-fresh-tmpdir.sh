#!/usr/bin/env bash
# Runs a command with TMPDIR set to a fresh directory of its own and fails,
# naming them, when the command passed but left files in it; the directory is
# removed afterwards. With KESTREL_KEEP_TEST_FILES set (to anything but 0) the
# directory is kept and named instead.
#
# usage: with-fresh-tmpdir.sh STAGE COMMAND [ARGUMENT...]
set -euo pipefail
stage=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-$stage.XXXXXX")
# Filters that a cupsd started as root runs as lp read the tests' files here.
chmod 0755 "$dir"

status=0
TMPDIR=$dir "$@" || status=$?

if [ -n "${KESTREL_KEEP_TEST_FILES:-}" ] && [ "$KESTREL_KEEP_TEST_FILES" != 0 ]; then
  echo "$stage: temporary files kept in $dir"
  exit "$status"
fi
if [ "$status" -eq 0 ]; then
  mapfile -t left < <(cd "$dir" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | sort)
  if [ ${#left[@]} -gt 0 ]; then
    {
      echo "$stage: passed, but left ${#left[@]} entries in its TMPDIR:"
      printf '  %s\n' "${left[@]:0:20}"
      [ ${#left[@]} -le 20 ] || echo "  ..."
    } >&2
    status=1
  fi
fi
rm -rf "$dir"
exit "$status"
