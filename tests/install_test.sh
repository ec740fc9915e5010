#!/usr/bin/env bash
# Installs the built helper into a temporary prefix and checks the layout the
# host expects, that the installed helper finds and starts the host beside
# it, and that the systemd user unit is valid; then builds the Debian package
# into a temporary folder and checks its contents and dependencies. Nothing
# is installed on this machine.
# Arguments: source folder, build folder.
set -euo pipefail
src=$1
build=$(cd "$2" && pwd)

tmp=$(mktemp -d)
helper_pid=
cleanup() {
  if [[ -n $helper_pid ]]; then kill "$helper_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[[ -x $build/bin/ScheduleHelper ]] || fail "no helper built in $build"

bundle_exe=Contents/Library/LoginItems/ScheduleHelper.app/Contents/MacOS/ScheduleHelper
host_name="Corvada Fundix for MySQL"

# Checks a unit file with systemd's own parser: any message is a failure.
# Its Documentation= pages are looked up in MANPATH $2.
verify_unit() {
  local unit=$1 manpath=$2
  if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed: not verifying $unit"
    return 0
  fi
  local runtime=$tmp/runtime
  mkdir -p "$runtime"
  chmod 700 "$runtime"
  local out
  out=$(MANPATH=$manpath XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify "$unit" 2>&1) ||
    fail "systemd-analyze verify $unit: $out"
  [[ -z $out ]] || fail "systemd-analyze verify $unit warns: $out"
  echo "systemd-analyze verify: $unit is valid"
}

expect_line() {
  local file=$1 line=$2
  grep -qxF -- "$line" "$file" || fail "$file lacks the line: $line"
}

# --- cmake --install into a prefix with a space and a "%" in it ----------------
prefix="$tmp/Corvada 100%"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" ||
  fail "cmake --install: $(cat "$tmp/install.log")"

helper="$prefix/$bundle_exe"
unit="$prefix/lib/systemd/user/schedulehelper.service"
[[ -f $helper && -x $helper ]] || fail "helper not installed at $helper"
[[ -f $unit ]] || fail "unit not installed at $unit"
installed=$(cd "$prefix" && find . -not -type d | sort)
expected=$(printf '%s\n' "./$bundle_exe" ./lib/systemd/user/schedulehelper.service)
[[ $installed == "$expected" ]] || fail "installed files differ: $installed"
cmp -s "$helper" "$build/bin/ScheduleHelper" || fail "installed helper differs"

exec_path=${helper//%/%%}
expect_line "$unit" "ExecStart=\"$exec_path\""
expect_line "$unit" "Restart=on-failure"
expect_line "$unit" "KillMode=process"
expect_line "$unit" "WantedBy=default.target"
expect_line "$unit" "ConditionUser=!@system"
expect_line "$unit" "Documentation=man:ScheduleHelper(8) man:schedule-inspect(1) man:schedule.plist(5)"
verify_unit "$unit" "$build/man"

# The installed helper starts the host at P/Contents/MacOS/<app name>: put a
# stand-in host there and a schedule with a job due every minute.
server_type=$(sed -n 's/^SH_SERVER_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ $server_type == 1 ]]; then
  mkdir -p "$prefix/Contents/MacOS" "$tmp/home"
  marker="$tmp/host-ran"
  cat >"$prefix/Contents/MacOS/$host_name" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$marker.part" && mv "$marker.part" "$marker"
EOF
  chmod 755 "$prefix/Contents/MacOS/$host_name"
  support="$tmp/data/Quillbrook Labs/Corvada CC/Corvada for MySQL"
  mkdir -p "$support"
  cat >"$support/schedule.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Jobs</key><dict>
    <key>every-minute</key><dict>
      <key>time</key><string>* * * * *</string>
      <key>command</key><array><string>--run</string><string>job one</string></array>
    </dict>
  </dict>
</dict></plist>
EOF
  chmod 644 "$support/schedule.plist"
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" "$helper" 2>"$tmp/helper.log" &
  helper_pid=$!
  for _ in $(seq 100); do
    [[ -f $marker ]] && break
    sleep 0.1
  done
  kill "$helper_pid" 2>/dev/null || true
  wait "$helper_pid" 2>/dev/null || true
  helper_pid=
  [[ -f $marker ]] ||
    fail "installed helper did not start the host: $(cat "$tmp/helper.log")"
  [[ $(cat "$marker") == $'--run\njob one' ]] ||
    fail "host got the arguments: $(cat "$marker")"
  echo "installed helper started $prefix/Contents/MacOS/$host_name"
else
  echo "server type $server_type: not running the installed helper"
fi

# --- the Debian package ---------------------------------------------------------
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
done
(cd "$build" && cpack -G DEB -B "$tmp/deb") >"$tmp/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$tmp/cpack.log")"
debs=("$tmp"/deb/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "cpack made no single .deb"
deb=${debs[0]}
echo "package: $(basename "$deb")"
dpkg-deb -c "$deb"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
doc=./usr/share/doc/corvada-schedulehelper
expected=$(printf '%s\n' "./opt/corvada/$bundle_exe" \
  ./usr/lib/systemd/user/schedulehelper.service ./usr/bin/schedule-inspect \
  ./usr/share/man/man1/schedule-inspect.1.gz \
  ./usr/share/man/man5/schedule.plist.5.gz \
  ./usr/share/man/man8/ScheduleHelper.8.gz \
  ./usr/share/bash-completion/completions/schedule-inspect \
  $doc/copyright $doc/changelog.Debian.gz \
  ./usr/share/lintian/overrides/corvada-schedulehelper | sort)
[[ $files == "$expected" ]] || fail "package holds: $files"
# /opt is the system's: the package owns only what is below it.
dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ {print $6}')
grep -qxF ./opt/corvada/ <<<"$dirs" || fail "package lacks ./opt/corvada/"
! grep -qxF ./opt/ <<<"$dirs" || fail "package owns /opt"
[[ $(dpkg-deb -f "$deb" Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "maintainer without an address: $(dpkg-deb -f "$deb" Maintainer)"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends =~ (^|, )libexpat1( |,|$) ]] || fail "Depends lacks libexpat1"
if [[ $depends =~ libplist ]]; then
  fail "Depends names libplist, which only tests use"
fi
[[ $depends =~ (^|, )libc6( |,|$) ]] || fail "Depends lacks libc6"
# The helper loads libsystemd at run time for the jobs' journal streams.
[[ $(dpkg-deb -f "$deb" Recommends) =~ (^|, )libsystemd0( |,|$) ]] ||
  fail "Recommends lacks libsystemd0: $(dpkg-deb -f "$deb" Recommends)"
[[ $(dpkg-deb -f "$deb" Package) == corvada-schedulehelper ]] ||
  fail "package name: $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Architecture) == "$(dpkg --print-architecture)" ]] ||
  fail "architecture: $(dpkg-deb -f "$deb" Architecture)"

root="$tmp/root"
dpkg-deb -x "$deb" "$root"
[[ -x $root/opt/corvada/$bundle_exe ]] || fail "packaged helper not executable"
packaged_unit=$root/usr/lib/systemd/user/schedulehelper.service
expect_line "$packaged_unit" "ExecStart=\"/opt/corvada/$bundle_exe\""
expect_line "$packaged_unit" "Restart=on-failure"
# Sandboxing would bind every job too: the unit says why it has none.
grep -q '^# No sandboxing' "$packaged_unit" || fail "the unit does not say why it has no sandboxing"
# The unit as the package installs it, but naming the unpacked helper; its
# Documentation= pages are the packaged ones.
sed "s#\"/opt/corvada/#\"${root//%/%%}/opt/corvada/#" "$packaged_unit" \
  >"$tmp/schedulehelper.service"
verify_unit "$tmp/schedulehelper.service" "$root/usr/share/man"

# The packaged manual pages render without a single warning.
for page in man1/schedule-inspect.1 man5/schedule.plist.5 man8/ScheduleHelper.8; do
  gz=$root/usr/share/man/$page.gz
  out=$(gzip -dc "$gz" | mandoc -T lint -W warning 2>&1 | grep -v 'skipping paragraph macro') || true
  [[ -z $out ]] || fail "mandoc -T lint $page: $out"
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$gz" 2>&1 >"$tmp/page.txt") ||
    fail "man -l $page: $out"
  [[ -z $out ]] || fail "man --warnings $page: $out"
  grep -q '^NAME' "$tmp/page.txt" || fail "$page renders without NAME"
done
# What each page must tell a user: "page|text the rendered page holds".
page_facts=(
  "man8/ScheduleHelper.8|ENVIRONMENT"
  "man8/ScheduleHelper.8|FILES"
  "man8/ScheduleHelper.8|EXIT STATUS"
  "man8/ScheduleHelper.8|ScheduleHelper.lock"
  "man8/ScheduleHelper.8|ScheduleHelper.state"
  "man8/ScheduleHelper.8|Q5ZK8WT3NX.<app id>.scheduleGroup/job"
  "man8/ScheduleHelper.8|journalctl --user -t 'ScheduleHelper/nightly-backup'"
  "man8/ScheduleHelper.8|JOURNAL_STREAM"
  "man8/ScheduleHelper.8|started job KEY (pid PID)"
  "man8/ScheduleHelper.8|was killed by signal NAME after DURATION"
  "man8/ScheduleHelper.8|loginctl enable-linger USER"
  "man8/ScheduleHelper.8|at most 5 of them"
  "man5/schedule.plist.5|FILES"
  "man5/schedule.plist.5|Corvada for MySQL/schedule.plist"
  "man1/schedule-inspect.1|ENVIRONMENT"
  "man1/schedule-inspect.1|FILES"
  "man1/schedule-inspect.1|EXIT STATUS"
  "man1/schedule-inspect.1|schema_version"
  "man1/schedule-inspect.1|jobs [--json]"
  "man1/schedule-inspect.1|last_exit_status"
  "man1/schedule-inspect.1|check [--json]"
  "man1/schedule-inspect.1|--user NAME"
  "man1/schedule-inspect.1|help [COMMAND]"
  "man1/schedule-inspect.1|-V, --version"
)
for fact in "${page_facts[@]}"; do
  page=${fact%%|*} text=${fact#*|}
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=1000 man -E UTF-8 -l "$root/usr/share/man/$page.gz" 2>/dev/null | sed 's/\xe2\x80\x90//g')
  grep -qF -- "$text" <<<"$rendered" || fail "$page does not say: $text"
done

# The packaged schedule-inspect runs; its completion offers its commands,
# asking the packaged tool on the PATH.
"$root/usr/bin/schedule-inspect" --version | grep -qxF "schedule-inspect $(dpkg-deb -f "$deb" Version | sed 's/-[^-]*$//')" ||
  fail "packaged schedule-inspect --version: $("$root/usr/bin/schedule-inspect" --version 2>&1)"
completions=$(PATH="$root/usr/bin:$PATH" bash -c '
  source "$1"
  complete -p schedule-inspect >/dev/null || exit 1
  COMP_WORDS=(schedule-inspect "")
  COMP_CWORD=1
  _schedule_inspect
  printf "%s\n" "${COMPREPLY[@]}"
  COMP_WORDS=(schedule-inspect check --j)
  COMP_CWORD=2
  _schedule_inspect
  printf "%s\n" "${COMPREPLY[@]}"
' _ "$root/usr/share/bash-completion/completions/schedule-inspect") ||
  fail "the completion does not load"
for word in due expand next explain check week run status write-cmd --version --json; do
  grep -qxF -- "$word" <<<"$completions" || fail "completion lacks $word: $completions"
done

# The changelog names the package's own version.
version=$(dpkg-deb -f "$deb" Version)
[[ $version == 1.0.0-1 ]] || fail "package version: $version"
changelog_version=$(gzip -dc "$root/usr/share/doc/corvada-schedulehelper/changelog.Debian.gz" |
  sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')
[[ $changelog_version == "$version" ]] ||
  fail "changelog.Debian names $changelog_version, the package is $version"

# The packaged binaries: full RELRO, no .comment section (lintian below
# checks that they are fortified).
for binary in "opt/corvada/$bundle_exe" usr/bin/schedule-inspect; do
  file=$root/$binary
  # Read whole first: grep -q would end the pipe early under pipefail.
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$(readelf -d "$file")" ||
    fail "$binary is not linked with -z now"
  grep -q GNU_RELRO <<<"$(readelf -l "$file")" || fail "$binary has no RELRO segment"
  ! grep -qF ' .comment' <<<"$(readelf -S "$file")" || fail "$binary keeps its .comment section"
done
echo "binaries: full RELRO, no .comment"

# lintian: no tag at all, down to the pedantic ones (each one kept is
# overridden with its reason in packaging/lintian-overrides).
# A sanitizer build is not fortified (the sanitizers check more): there
# only errors and warnings count.
lintian_args=(-I --pedantic --fail-on error,warning,info,pedantic)
if grep -qx 'SH_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  lintian_args=(--fail-on error,warning)
fi
if command -v lintian >/dev/null; then
  lintian "${lintian_args[@]}" "$deb" >"$tmp/lintian.log" 2>&1 ||
    fail "lintian: $(cat "$tmp/lintian.log")"
  out=$(grep -v 'running with root privileges' "$tmp/lintian.log" || true)
  [[ -z $out ]] || fail "lintian: $out"
  echo "lintian: clean"
else
  fail "lintian is missing (scripts/deps installs it)"
fi

# Installed and removed by dpkg in a throwaway root that has /opt with
# something else in it: no warning, and /opt stays with what it held.
dpkg_root=$tmp/dpkg-root
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates" \
  "$dpkg_root/opt/other"
: >"$dpkg_root/var/lib/dpkg/status"
dpkg_in_root() {
  dpkg --root="$dpkg_root" --force-depends --force-not-root \
    --force-script-chrootless --log=/dev/null "$@" >"$tmp/dpkg.log" 2>&1 ||
    fail "dpkg $*: $(cat "$tmp/dpkg.log")"
  ! grep -qi warning "$tmp/dpkg.log" || fail "dpkg $*: $(cat "$tmp/dpkg.log")"
}
# Users of that root: alice enabled the unit herself before (a link that
# dangles once the package is gone), bob linked a unit of another install
# and masked nothing; carol has no systemd folder; dave's home is missing.
mkdir -p "$dpkg_root/etc"
cat >"$dpkg_root/etc/passwd" <<'PASSWD'
root:x:0:0:root:/root:/bin/bash
alice:x:1000:1000::/home/alice:/bin/bash
bob:x:1001:1001::/home/bob:/bin/bash
carol:x:1002:1002::/home/carol:/bin/bash
dave:x:1003:1003::/nonexistent:/usr/sbin/nologin
PASSWD
packaged_unit_path=/usr/lib/systemd/user/schedulehelper.service
alice_user=$dpkg_root/home/alice/.config/systemd/user
bob_user=$dpkg_root/home/bob/.config/systemd/user
mkdir -p "$alice_user/default.target.wants" "$bob_user/default.target.wants" \
  "$dpkg_root/home/carol"
: >"$tmp/other.service"
global_link=$dpkg_root/etc/systemd/user/default.target.wants/schedulehelper.service

# Links under the root whose target, read inside the root, is missing (a
# mask, a link to /dev/null, is not one).
dangling_links() {
  local link target
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    [[ $target == /dev/null ]] && continue
    [[ $target == /* ]] || target=$(dirname "$link")/$target
    [[ $target == "$tmp"/* ]] || target=$dpkg_root$target
    [[ -e $target ]] || echo "${link#"$dpkg_root"} -> $(readlink "$link")"
  done < <(find "$dpkg_root" -type l -print0)
}
expect_enabled() {
  [[ $(readlink "$global_link") == "$packaged_unit_path" ]] ||
    fail "$1: not enabled for every user: $(ls -lR "$dpkg_root/etc/systemd" 2>&1)"
  if command -v systemctl >/dev/null; then
    local state
    state=$(systemctl --root="$dpkg_root" --global is-enabled schedulehelper.service 2>&1) || true
    [[ $state == enabled ]] || fail "$1: systemctl --global is-enabled says $state"
  fi
  [[ -z $(dangling_links) ]] || fail "$1: dangling links: $(dangling_links)"
}

dpkg_in_root -i "$deb"
[[ -x $dpkg_root/usr/bin/schedule-inspect ]] || fail "dpkg did not install the tool"
expect_enabled "installed"

# --- a user's opt-out ----------------------------------------------------------
# What a user's systemd starts at login, from the installed root's unit files
# and the user's own: `systemd --user --test` computes the jobs a user
# manager queues at start-up and starts none. It will not run as root, so a
# root test runs it as nobody. What it proves: the unit files as installed
# make a manager start the helper at login, a user's `disable` leaves it so,
# and the user's `mask` (made by systemctl itself) takes it out of the
# transaction. It does not run a real login nor the helper.
user_home=$tmp/erin
mkdir -p "$user_home"
chmod 711 "$tmp"
unit_path=$user_home/.config/systemd/user:$dpkg_root/etc/systemd/user:$dpkg_root/usr/lib/systemd/user:
as_user=()
if [[ $(id -u) == 0 ]]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# Prints "start" when the user's manager would start the helper at login.
login_start() {
  local runtime dump
  runtime=$(mktemp -d "$tmp/runtime.XXXXXX")
  [[ -z ${as_user[*]} ]] || chown nobody "$runtime"
  dump=$("${as_user[@]}" env HOME="$user_home" XDG_RUNTIME_DIR="$runtime" \
    SYSTEMD_UNIT_PATH="$unit_path" SYSTEMD_LOG_TARGET=console \
    /lib/systemd/systemd --user --test --no-pager 2>&1) ||
    fail "systemd --user --test: $dump"
  grep -q 'Queued start job for default target' <<<"$dump" ||
    fail "systemd --user --test queued no start-up: $dump"
  if grep -q 'Action: schedulehelper.service -> start' <<<"$dump"; then
    echo start
  else
    echo none
  fi
}
# The user's own systemctl, on the user's files (no manager needed).
user_systemctl() {
  mkdir -p -m 700 "$tmp/runtime"
  HOME=$user_home XDG_RUNTIME_DIR=$tmp/runtime SYSTEMD_UNIT_PATH=$unit_path \
    systemctl --user "$@" >"$tmp/systemctl.log" 2>&1 ||
    fail "systemctl --user $*: $(cat "$tmp/systemctl.log")"
}
[[ $(login_start) == start ]] || fail "installed, but a user's login would not start the helper"
user_systemctl disable schedulehelper.service
[[ $(login_start) == start ]] ||
  fail "a user's disable now stops the helper at login: the manual pages say it does not"
user_systemctl mask schedulehelper.service
[[ $(readlink "$user_home/.config/systemd/user/schedulehelper.service") == /dev/null ]] ||
  fail "systemctl --user mask made no mask: $(cat "$tmp/systemctl.log")"
[[ $(login_start) == none ]] || fail "after the user's mask, login still starts the helper"
user_systemctl unmask schedulehelper.service
[[ $(login_start) == start ]] || fail "after unmask, login does not start the helper again"
echo "opt-out: a user's mask keeps the helper from starting at login; disable does not"
# Root and other system users get no helper; a user's manager does.
condition=$(grep '^ConditionUser=' "$dpkg_root$packaged_unit_path") ||
  fail "the unit has no ConditionUser="
[[ $condition == 'ConditionUser=!@system' ]] || fail "the unit says $condition"
if [[ -n ${as_user[*]} ]]; then
  ! systemd-analyze condition "$condition" >/dev/null 2>&1 ||
    fail "$condition holds for root"
  "${as_user[@]}" systemd-analyze condition "$condition" >/dev/null 2>&1 ||
    fail "$condition fails for nobody"
  echo "$condition: no helper for root, one for other users"
fi
ln -s "$packaged_unit_path" "$alice_user/default.target.wants/schedulehelper.service"
ln -s "$tmp/other.service" "$bob_user/default.target.wants/schedulehelper.service"
ln -s "$tmp/other.service" "$bob_user/other.service"

dpkg_in_root -r corvada-schedulehelper
[[ -d $dpkg_root/opt/other && ! -e $dpkg_root/opt/corvada ]] ||
  fail "after removal /opt holds: $(ls -A "$dpkg_root/opt")"
[[ ! -e $alice_user/default.target.wants/schedulehelper.service &&
  ! -L $alice_user/default.target.wants/schedulehelper.service ]] ||
  fail "removal left alice's link to the unit"
[[ $(readlink "$bob_user/default.target.wants/schedulehelper.service") == "$tmp/other.service" &&
  -L $bob_user/other.service ]] || fail "removal took links to another unit"
[[ $(readlink "$dpkg_root/etc/systemd/user/schedulehelper.service") == /dev/null ]] ||
  fail "removal did not mask the unit for every user"
out=$(dangling_links | grep -vxF "/etc/systemd/user/default.target.wants/schedulehelper.service -> $packaged_unit_path" || true)
[[ -z $out ]] || fail "after removal, dangling links: $out"

# Installed again, it is enabled again; purged, nothing of it is left.
dpkg_in_root -i "$deb"
expect_enabled "installed again"
[[ ! -L $dpkg_root/etc/systemd/user/schedulehelper.service ]] || fail "reinstalled but still masked"
ln -s "/lib/systemd/user/schedulehelper.service" "$alice_user/default.target.wants/schedulehelper.service"
dpkg_in_root -P corvada-schedulehelper
[[ -z $(dangling_links) ]] || fail "after purge, dangling links: $(dangling_links)"
left=$(cd "$dpkg_root" && find etc/systemd var/lib/systemd home/alice -name '*schedulehelper*' 2>/dev/null || true)
[[ -z $left ]] || fail "purge left: $left"
[[ -L $bob_user/default.target.wants/schedulehelper.service ]] || fail "purge took bob's other unit"
echo "dpkg: installs enabled for every user, removes and purges cleanly"

# apt would accept the package here (dependencies resolvable); simulated only.
if command -v apt-get >/dev/null; then
  out=$(apt-get install -s -q "$deb" 2>&1) || fail "apt-get -s: $out"
  grep -q '^Inst corvada-schedulehelper ' <<<"$out" ||
    fail "apt-get -s would not install: $out"
  echo "apt-get install -s: dependencies resolve"
fi
echo "PASS"
