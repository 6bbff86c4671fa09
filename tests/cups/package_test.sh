#!/usr/bin/env bash
# Builds the Debian package the way a release is built (a build tree of its
# own with the system's log path and prefix), then checks the package's file
# list and control files, the printer application's systemd unit (verified by
# systemd-analyze, and its command run with the state directory moved into
# the test's own), a DESTDIR install, and the scripts that make the filter's
# log. Nothing is installed into the system.
#
# usage: package_test.sh SOURCE_DIR WORK_DIR TEST_BUILD_DIR CUPS_SERVERBIN CMAKE CPACK
set -euo pipefail

source_dir=$1 work=$2 test_build=$3 serverbin=$4 cmake=$5 cpack=$6
build=$work/build
scratch=$(mktemp -d)
app_pid=
trap '[ -z "$app_pid" ] || kill -KILL "$app_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_same() {  # what got want
  [ "$2" = "$3" ] || fail "$1: got"$'\n'"$2"$'\n'"wanted"$'\n'"$3"
}

# A release build: the default log path, the package's prefix. Kept between runs so that a rerun only
# rebuilds what changed.
"$cmake" -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -UKESTREL_LOG_PATH >/dev/null
system_log=$("$cmake" -L -N "$build" | sed -n 's/^KESTREL_LOG_PATH:STRING=//p')
log_name=$(basename "$system_log")
[ "$system_log" = "/var/log/cups/$log_name" ] || fail "the release build logs to $system_log"
"$cmake" --build "$build" -j "$(nproc)" \
  --target kestrelfilter kestrel-preview kestrel-printer-app kestrel-render kestrel-render-pdf >/dev/null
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
-rwxr-xr-x root/root ./usr/bin/kestrel-printer-app
-rwxr-xr-x root/root ./usr/libexec/kestrel/kestrel-render
-rwxr-xr-x root/root ./usr/libexec/kestrel/kestrel-render-pdf
-rw-r--r-- root/root ./usr/lib/systemd/system/kestrel-printer-app.service
-rwxr-xr-x root/root .$serverbin/filter/kestrelfilter
-rw-r--r-- root/root ./usr/share/doc/printer-driver-kestrel/README.md
-rw-r--r-- root/root ./usr/share/doc/printer-driver-kestrel/copyright
-rw-r--r-- root/root ./usr/share/ppd/kestrel/kestrel-tk51.ppd
EOF
)
expect_same "files of the package" "$listing" "$want"

expect_same "package name" "$(dpkg-deb -f "$deb" Package)" printer-driver-kestrel
depends=$(dpkg-deb -f "$deb" Depends)
depends_on() {  # package: Depends names it, with or without a version
  [[ ", $depends," == *", $1"[\ ,]* ]]
}
for needed in cups-daemon cups-filters ghostscript; do
  depends_on "$needed" || fail "Depends lacks $needed: $depends"
done
# PAPPL is linked in, patched: the system's libpappl is neither needed nor used.
[[ "$depends" != *libpappl* ]] || fail "Depends names libpappl: $depends"

# The shared libraries the packaged programs are linked with, and the Debian
# package of each: the package depends on every one of them. The names are
# the release's (Debian 13's libcups2t64 is Debian 12's libcups2), so they are
# read from dpkg, which may list a library under /lib or /usr/lib.
dpkg-deb -x "$deb" "$scratch/root"
package_of() {  # library path: the installed package that holds it
  local want line
  want=$(readlink -f "$1")
  while IFS= read -r line; do
    [ "$(readlink -f "${line#*: }")" = "$want" ] && { echo "${line%%[:,]*}"; return; }
  done < <(dpkg -S "*/$(basename "$1")" 2>/dev/null)
}
linked=()
declare -A checked=()
for program in usr/bin/kestrel-preview usr/bin/kestrel-printer-app usr/libexec/kestrel/kestrel-render \
  usr/libexec/kestrel/kestrel-render-pdf \
  "${serverbin#/}/filter/kestrelfilter"; do
  needed=$(readelf -d "$scratch/root/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  [ -n "$needed" ] || fail "$program needs no shared library"
  while read -r library; do
    # ldd names the dynamic loader by its path alone, without "=>".
    path=$(ldd "$scratch/root/$program" |
      awk -v l="$library" '$1 == l && $2 == "=>" { print $3 } $1 ~ ("/" l "$") { print $1 }')
    package=$([ -z "$path" ] || package_of "$path")
    [ -n "$package" ] || { fail "$program: no package holds $library (${path:-not found})"; continue; }
    linked+=("$program $library")
    [ -z "${checked[$package]:-}" ] || continue
    checked[$package]=1
    depends_on "$package" || fail "Depends lacks $package, which holds $library for $program: $depends"
  done <<<"$needed"
done
# Whether a line of `linked` matches the pattern $1. Not a pipe into grep -q:
# under pipefail, grep leaving before the list is written fails the pipe.
linked_has() { grep -qE "$1" <<<"$(printf '%s\n' "${linked[@]}")"; }
# The libraries the filter, the renderer and the printer application must be
# linked with, by soname (the printer application's list includes PAPPL's own:
# it is linked in statically).
for link in "kestrelfilter libcups.so.2" "kestrelfilter libcupsimage.so.2" \
  "kestrel-preview libpng16.so.16" "kestrel-render-pdf libpoppler-cpp.so." \
  "kestrel-render libpng16.so.16" "kestrel-render libjpeg.so." \
  "kestrel-printer-app libcups.so.2" "kestrel-printer-app libavahi-client.so.3" \
  "kestrel-printer-app libgnutls.so.30" "kestrel-printer-app libusb-1.0.so.0" \
  "kestrel-printer-app libpam.so.0" "kestrel-printer-app libpng16.so.16"; do
  program=${link% *} library=${link#* }
  linked_has "(^|/)$program ${library//./\\.}" ||
    fail "$program is not linked with $library"
done
# The renderer reads images without the PDF library, which only the PDF
# renderer it hands PDF documents to loads.
linked_has "(^|/)kestrel-render libpoppler" &&
  fail "kestrel-render is linked with the PDF library"
expect_same "Recommends" "$(dpkg-deb -f "$deb" Recommends)" avahi-daemon

dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm; do
  [ -x "$scratch/control/$script" ] || fail "no executable $script in the package"
done
for script in postinst postrm; do
  grep -qF "\"$system_log\"" "$scratch/control/$script" || fail "$script does not name $system_log"
done
for script in postinst prerm; do
  grep -qF "kestrel-printer-app.service" "$scratch/control/$script" ||
    fail "$script does not name the service"
done
grep -qF '"/var/lib/kestrel-printer-app"' "$scratch/control/postrm" ||
  fail "postrm does not purge the application's state"

# The packaged filter logs where the postinst makes the log, not into a test tree.
filter=$scratch/root$serverbin/filter/kestrelfilter
grep -qF "$system_log" "$filter" || fail "the packaged filter does not log to $system_log"
grep -qF "$test_build" "$filter" && fail "the packaged filter names the test build $test_build"
# The packaged application looks for its PPD and renderer where the package
# puts them.
for path in /usr/share/ppd/kestrel/kestrel-tk51.ppd /usr/libexec/kestrel/kestrel-render; do
  grep -qF "$path" "$scratch/root/usr/bin/kestrel-printer-app" ||
    fail "the packaged printer application does not name $path"
done
cmp -s "$scratch/root/usr/share/ppd/kestrel/kestrel-tk51.ppd" "$source_dir/ppd/kestrel-tk51.ppd" ||
  fail "the packaged PPD is not the shipped one"

# The printer application's unit: installed for multi-user boots, the
# packaged program with its state under /var/lib, and sound to systemd.
unit=$scratch/root/usr/lib/systemd/system/kestrel-printer-app.service
exec_start=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$unit" | sed 's/\\$//' | tr -s ' \n' '  ' |
  sed 's/^ExecStart=//; s/ $//')
expect_same "unit's command" "$(sed 's/ -o .*//' <<<"$exec_start")" \
  "/usr/bin/kestrel-printer-app server"
for line in StateDirectory=kestrel-printer-app WantedBy=multi-user.target; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
for option in state-file=/var/lib/kestrel-printer-app/kestrel-printer-app.state \
  spool-directory=/var/lib/kestrel-printer-app/spool log-file=-; do
  [[ " $exec_start " == *" -o $option "* ]] || fail "the unit's command lacks -o $option: $exec_start"
done

# systemd-analyze checks the executable too: the test's copy of the unit names
# the packaged program where the package was unpacked. A reference unit tells
# whether systemd-analyze can verify anything here at all.
mkdir -p "$scratch/units"
printf '[Unit]\nDescription=reference\n[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n' \
  >"$scratch/units/kestrel-reference.service"
sed "s|/usr/bin/kestrel-printer-app|$scratch/root/usr/bin/kestrel-printer-app|" "$unit" \
  >"$scratch/units/kestrel-printer-app.service"
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed: the unit is not verified"
elif ! (cd "$scratch/units" && systemd-analyze verify kestrel-reference.service) \
  >"$scratch/reference.out" 2>&1; then
  echo "systemd-analyze cannot verify units here: the unit is not verified:"
  sed 's/^/  /' "$scratch/reference.out"
else
  (cd "$scratch/units" && systemd-analyze verify kestrel-printer-app.service) >"$scratch/verify.out" 2>&1 ||
    fail "systemd-analyze verify failed: $(cat "$scratch/verify.out")"
  # Warnings (an unknown key, a missing documentation page) come with status 0.
  [ -s "$scratch/verify.out" ] && fail "systemd-analyze verify warned: $(cat "$scratch/verify.out")"
  echo "systemd-analyze verified the unit"
fi

# The unit's command as the service runs it, with the state directory, the
# port and the local socket moved into the test's own: it answers, takes a
# printer and keeps it in the state file the unit names when SIGTERM stops it.
state_dir=$scratch/var/lib/kestrel-printer-app
mkdir -p "$state_dir" "$scratch/sock" "$scratch/dev"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
app=$scratch/root/usr/bin/kestrel-printer-app
read -r -a command <<<"$(sed "s|/usr/bin/kestrel-printer-app|$app|; s|/var/lib/kestrel-printer-app|$state_dir|g;
  s|server-port=8000|server-port=$port|" <<<"$exec_start")"
app_env=(env "SNAP_COMMON=$scratch/sock" "TMPDIR=$scratch/sock" "HOME=$scratch")
"${app_env[@]}" "${command[@]}" -o listen-hostname=127.0.0.1 \
  -o "ppd-file=$scratch/root/usr/share/ppd/kestrel/kestrel-tk51.ppd" >"$scratch/app.out" 2>&1 &
app_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  "${app_env[@]}" "$app" add -d tk51 -m kestrel_tk51 -v "file://$scratch/dev" >"$scratch/add.out" 2>&1 ||
    fail "add through the unit's server: $(cat "$scratch/add.out")"
else
  fail "the unit's command did not answer on port $port: $(cat "$scratch/app.out")"
fi
kill -TERM "$app_pid" 2>/dev/null || true
wait "$app_pid" || fail "the unit's command ended with status $?: $(cat "$scratch/app.out")"
app_pid=
grep -q '^<Printer .* name="tk51"' "$state_dir/kestrel-printer-app.state" 2>/dev/null ||
  fail "no printer in the unit's state file $state_dir/kestrel-printer-app.state: $(cat "$state_dir/kestrel-printer-app.state" "$scratch/add.out" 2>&1)"
[ -d "$state_dir/spool" ] || fail "no spool directory in the unit's state directory"

# The maintainer scripts on a log path of the test's own: the postinst makes the
# file lp's, readable by group adm, mode 0640, on install and on upgrade,
# whether or not it existed (a log left by a run as root becomes lp's, its
# lines kept; a link in its place is replaced by a file); purging removes it.
#
# They also look after the service, through systemctl when systemd runs: here
# a systemctl of the test's that notes its arguments, and a directory of the
# test's that stands for systemd's runtime directory. The application's state
# directory is one of the test's too.
log=$scratch/logdir/$log_name
app_state=$scratch/app-state
mkdir -p "$scratch/bin" "$scratch/run-systemd"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$scratch/systemctl.calls" >"$scratch/bin/systemctl"
chmod +x "$scratch/bin/systemctl"
for script in postinst prerm postrm; do
  sed "s|$system_log|$log|; s|/var/lib/kestrel-printer-app|$app_state|; s|/run/systemd/system|$scratch/run-systemd|" \
    "$scratch/control/$script" >"$scratch/$script"
  grep -qE '/var/lib/|/run/systemd' "$scratch/$script" && fail "the test's $script still names the system's"
done
maintainer() {  # script argument...
  rm -f "$scratch/systemctl.calls"
  PATH="$scratch/bin:$PATH" sh "$scratch/$1" "${@:2}" || fail "$* failed"
}
systemctl_calls() {  # of the last maintainer script, each ended by ";"
  [ ! -e "$scratch/systemctl.calls" ] || tr '\n' ';' <"$scratch/systemctl.calls"
}
maintainer prerm upgrade 0.1.1
expect_same "systemctl from prerm upgrade" "$(systemctl_calls)" ""
maintainer prerm remove
expect_same "systemctl from prerm remove" "$(systemctl_calls)" \
  "stop kestrel-printer-app.service;disable kestrel-printer-app.service;"
mkdir -p "$app_state/spool"
maintainer postrm remove
expect_same "systemctl from postrm remove" "$(systemctl_calls)" "--system daemon-reload;"
[ -d "$app_state" ] || fail "postrm remove took the application's state"
if [ "$(id -u)" -eq 0 ]; then
  maintainer postinst configure
  expect_same "systemctl from postinst configure" "$(systemctl_calls)" "--system daemon-reload;"
  maintainer postinst configure 0.0.9
  expect_same "systemctl from postinst configure (upgrade)" "$(systemctl_calls)" \
    "--system daemon-reload;try-restart kestrel-printer-app.service;"
  rm -f "$log"
  maintainer postinst configure
  expect_same "log made by postinst" "$(stat -c '%U:%G %a %s' "$log" 2>&1)" "lp:adm 640 0"
  rm -f "$log"
  (umask 022 && echo "left by a run as root" >"$log")
  maintainer postinst configure 0.0.9
  expect_same "root's log taken over on upgrade" "$(stat -c '%U:%G %a' "$log" 2>&1)" "lp:adm 640"
  expect_same "log lines kept by postinst" "$(cat "$log")" "left by a run as root"
  rm -f "$log"
  echo "not the log" >"$scratch/elsewhere"
  ln -s "$scratch/elsewhere" "$log"
  maintainer postinst configure
  expect_same "link replaced by postinst" \
    "$([ -L "$log" ] && echo link; stat -c '%U:%G %a %s' "$log" 2>&1)" "lp:adm 640 0"
  expect_same "link's target left alone" "$(stat -c '%U:%G' "$scratch/elsewhere")" "root:root"
  maintainer postrm remove
  [ -e "$log" ] || fail "postrm remove took the log"
  maintainer postrm purge
  [ -e "$log" ] && fail "postrm purge left the log"
  [ -e "$app_state" ] && fail "postrm purge left the application's state"
else
  echo "not root: the postinst's chown to lp is not tried"
fi

# An install under another prefix than the build's is refused: the printer
# application would not find its PPD and renderer there.
if out=$(DESTDIR="$scratch/other-prefix" "$cmake" --install "$build" --prefix /opt/kestrel 2>&1); then
  fail "cmake --install took a prefix other than the build's"
fi
grep -qF "configure it with -DCMAKE_INSTALL_PREFIX=/opt/kestrel" <<<"$(tr -s ' \n' '  ' <<<"$out")" ||
  fail "the refused install does not say why: $out"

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

# Nor a build for another prefix, where its printer application would look
# for its files.
"$cmake" -S "$source_dir" -B "$work/build-local" -DKESTREL_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr/local \
  -UKESTREL_LOG_PATH >/dev/null
if (cd "$scratch" && "$cpack" --config "$work/build-local/CPackConfig.cmake" -G DEB) \
  >"$scratch/refused" 2>&1; then
  fail "cpack packaged a build for /usr/local"
fi
refusal=$(tr -s ' \n' '  ' <"$scratch/refused")
grep -qF "configured with -DCMAKE_INSTALL_PREFIX=/usr" <<<"$refusal" ||
  fail "cpack of the /usr/local build failed without saying why: $refusal"

[ "$failures" -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "package checks passed"
