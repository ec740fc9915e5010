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
verify_unit() {
  local unit=$1
  if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed: not verifying $unit"
    return 0
  fi
  local runtime=$tmp/runtime
  mkdir -p "$runtime"
  chmod 700 "$runtime"
  local out
  out=$(XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify "$unit" 2>&1) ||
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
verify_unit "$unit"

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
expected=$(printf '%s\n' "./opt/corvada/$bundle_exe" \
  ./usr/lib/systemd/user/schedulehelper.service | sort)
[[ $files == "$expected" ]] || fail "package holds: $files"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends =~ (^|, )libexpat1( |,|$) ]] || fail "Depends lacks libexpat1"
if [[ $depends =~ libplist ]]; then
  fail "Depends names libplist, which only tests use"
fi
[[ $depends =~ (^|, )libc6( |,|$) ]] || fail "Depends lacks libc6"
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
# The unit as the package installs it, but naming the unpacked helper.
sed "s#\"/opt/corvada/#\"${root//%/%%}/opt/corvada/#" "$packaged_unit" \
  >"$tmp/schedulehelper.service"
verify_unit "$tmp/schedulehelper.service"

# apt would accept the package here (dependencies resolvable); simulated only.
if command -v apt-get >/dev/null; then
  out=$(apt-get install -s -q "$deb" 2>&1) || fail "apt-get -s: $out"
  grep -q '^Inst corvada-schedulehelper ' <<<"$out" ||
    fail "apt-get -s would not install: $out"
  echo "apt-get install -s: dependencies resolve"
fi
echo "PASS"
