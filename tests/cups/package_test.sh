#!/usr/bin/env bash
# Builds the Debian package the way a release is built (a build tree of its
# own with the system's log path), then checks the package's file list and
# control files, a DESTDIR install, and the scripts that make the filter's log.
# Nothing is installed into the system.
#
# usage: package_test.sh SOURCE_DIR WORK_DIR TEST_BUILD_DIR CUPS_SERVERBIN CMAKE CPACK
set -euo pipefail

source_dir=$1 work=$2 test_build=$3 serverbin=$4 cmake=$5 cpack=$6
build=$work/build
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_same() {  # what got want
  [ "$2" = "$3" ] || fail "$1: got"$'\n'"$2"$'\n'"wanted"$'\n'"$3"
}

# A release build: the default log path. Kept between runs so that a rerun only
# rebuilds what changed.
"$cmake" -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=OFF \
  -UKESTREL_LOG_PATH >/dev/null
system_log=$("$cmake" -L -N "$build" | sed -n 's/^KESTREL_LOG_PATH:STRING=//p')
log_name=$(basename "$system_log")
[ "$system_log" = "/var/log/cups/$log_name" ] || fail "the release build logs to $system_log"
"$cmake" --build "$build" -j "$(nproc)" --target kestrelfilter kestrel-preview >/dev/null
rm -f "$build"/*.deb
(cd "$build" && "$cpack" -G DEB >"$scratch/cpack.out") || { cat "$scratch/cpack.out" >&2; exit 1; }
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: cpack made ${#debs[@]} packages" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Every file with its mode and owner; directories only as the files' parents.
listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort -k3)
want=$(sort -k3 <<EOF
-rwxr-xr-x root/root ./usr/bin/kestrel-preview
-rwxr-xr-x root/root .$serverbin/filter/kestrelfilter
-rw-r--r-- root/root ./usr/share/doc/printer-driver-kestrel/README.md
-rw-r--r-- root/root ./usr/share/doc/printer-driver-kestrel/copyright
-rw-r--r-- root/root ./usr/share/ppd/kestrel/kestrel-tk51.ppd
EOF
)
expect_same "files of the package" "$listing" "$want"

expect_same "package name" "$(dpkg-deb -f "$deb" Package)" printer-driver-kestrel
depends=$(dpkg-deb -f "$deb" Depends)
for needed in cups-daemon cups-filters ghostscript libcups2 libcupsimage2 libpng16-16; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done

dpkg-deb -e "$deb" "$scratch/control"
for script in postinst postrm; do
  [ -x "$scratch/control/$script" ] || fail "no executable $script in the package"
  grep -qF "\"$system_log\"" "$scratch/control/$script" || fail "$script does not name $system_log"
done

# The packaged filter logs where the postinst makes the log, not into a test tree.
dpkg-deb -x "$deb" "$scratch/root"
filter=$scratch/root$serverbin/filter/kestrelfilter
grep -qF "$system_log" "$filter" || fail "the packaged filter does not log to $system_log"
grep -qF "$test_build" "$filter" && fail "the packaged filter names the test build $test_build"
cmp -s "$scratch/root/usr/share/ppd/kestrel/kestrel-tk51.ppd" "$source_dir/ppd/kestrel-tk51.ppd" ||
  fail "the packaged PPD is not the shipped one"

# The maintainer scripts on a log path of the test's own: the postinst makes the
# file lp's, readable by group adm, mode 0640, on install and on upgrade,
# whether or not it existed (a log left by a run as root becomes lp's, its
# lines kept; a link in its place is replaced by a file); purging removes it.
log=$scratch/logdir/$log_name
sed "s|$system_log|$log|" "$scratch/control/postinst" >"$scratch/postinst"
sed "s|$system_log|$log|" "$scratch/control/postrm" >"$scratch/postrm"
if [ "$(id -u)" -eq 0 ]; then
  sh "$scratch/postinst" configure || fail "postinst configure failed"
  expect_same "log made by postinst" "$(stat -c '%U:%G %a %s' "$log" 2>&1)" "lp:adm 640 0"
  rm -f "$log"
  (umask 022 && echo "left by a run as root" >"$log")
  sh "$scratch/postinst" configure 0.0.9 || fail "postinst configure (upgrade) failed"
  expect_same "root's log taken over on upgrade" "$(stat -c '%U:%G %a' "$log" 2>&1)" "lp:adm 640"
  expect_same "log lines kept by postinst" "$(cat "$log")" "left by a run as root"
  rm -f "$log"
  echo "not the log" >"$scratch/elsewhere"
  ln -s "$scratch/elsewhere" "$log"
  sh "$scratch/postinst" configure || fail "postinst configure failed on a link"
  expect_same "link replaced by postinst" \
    "$([ -L "$log" ] && echo link; stat -c '%U:%G %a %s' "$log" 2>&1)" "lp:adm 640 0"
  expect_same "link's target left alone" "$(stat -c '%U:%G' "$scratch/elsewhere")" "root:root"
  sh "$scratch/postrm" remove
  [ -e "$log" ] || fail "postrm remove took the log"
  sh "$scratch/postrm" purge
  [ -e "$log" ] && fail "postrm purge left the log"
else
  echo "not root: the postinst's chown to lp is not tried"
fi

# cmake --install into a DESTDIR: the same layout, and no log file made.
out=$(DESTDIR="$scratch/stage" "$cmake" --install "$build" --prefix /usr)
grep -qF "Not creating the log file $system_log: DESTDIR is set" <<<"$out" ||
  fail "DESTDIR install did not skip the log file: $out"
staged=$(cd "$scratch/stage" && find . -type f -printf '%M %p\n' | sort -k2)
expect_same "files of the DESTDIR install" "$staged" "$(awk '{print $1, $3}' <<<"$want" | sort -k2)"

# The install step that makes the log, on a log path of the test's own.
install_log() {  # prefix log
  "$cmake" -DKESTREL_INSTALL_LOG_PATH="$2" -DCMAKE_INSTALL_PREFIX="$1" \
    -P "$source_dir/cmake/install_log.cmake"
}
out=$(install_log /opt/kestrel "$scratch/opt.log")
[ -e "$scratch/opt.log" ] && fail "an install under /opt/kestrel made the log"
grep -qF "is not a system prefix" <<<"$out" || fail "no message for /opt/kestrel: $out"
if [ "$(id -u)" -eq 0 ]; then
  usr_log=$scratch/usr/$log_name
  install_log /usr "$usr_log" >/dev/null
  expect_same "log made by cmake --install" "$(stat -c '%U:%G %a' "$usr_log" 2>&1)" "lp:adm 640"
  rm -f "$usr_log"
  (umask 022 && echo "left by a run as root" >"$usr_log")
  install_log /usr "$usr_log" >/dev/null
  expect_same "root's log taken over by cmake --install" \
    "$(stat -c '%U:%G %a' "$usr_log" 2>&1)" "lp:adm 640"
else
  echo "not root: the install step's chown to lp is not tried"
fi

# A test build logs into its own tree: cpack refuses to package it.
if (cd "$scratch" && "$cpack" --config "$test_build/CPackConfig.cmake" -G DEB) >"$scratch/refused" 2>&1; then
  fail "cpack packaged the test build"
fi
refusal=$(tr -s ' \n' '  ' <"$scratch/refused")
grep -qF "build the package from a build tree configured with the default KESTREL_LOG_PATH" \
  <<<"$refusal" || fail "cpack of the test build failed without saying why: $refusal"

[ "$failures" -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "package checks passed"
