#!/usr/bin/env bash
# The hops of one pass: how many distinct functions of the helper's own
# code (the sh namespace), and how many source files holding them, one pass
# runs through, from the entry of SHAppDelegate::loadSchedule to its return.
# Two passes: one over an unchanged schedule file, and the next over a file
# whose bytes changed just before it. The real helper, staged in a host's
# bundle (its one job, due every minute, starts a stand-in host), under gdb
# and libfaketime from 10:29:57 on; about two minutes of real time.
#   bench/hops.sh BUILD    # a RelWithDebInfo build folder; needs gdb
set -euo pipefail
build=$(cd "${1:?usage: bench/hops.sh BUILD}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
command -v gdb > /dev/null || { echo "needs gdb (apt-get install gdb)"; exit 1; }
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
[ -n "$libfaketime" ] || { echo "needs libfaketime"; exit 1; }
umask 022
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT

bundle="$t/Host.app/Contents/Library/LoginItems/ScheduleHelper.app"
host="$t/Host.app/Contents/MacOS/Corvada Fundix for MySQL"
support="$t/home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"
mkdir -p "$bundle/Contents/MacOS" "$(dirname "$host")" "$support"
cp "$build/bin/ScheduleHelper" "$bundle/Contents/MacOS/ScheduleHelper"
printf '#!/bin/sh\nexit 0\n' > "$host"
chmod 755 "$host"
write() {
  python3 - "$1" "$2" <<'PY'
import plistlib, sys
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(eval(sys.argv[2]), f, fmt=plistlib.FMT_BINARY)
PY
  chmod 600 "$1"
}
write "$support/schedule.plist" \
  "{'Jobs': {'a': {'time': '* * * * *', 'command': ['true']}}}"
write "$t/changed.plist" \
  "{'Jobs': {'a': {'time': '* * * * *', 'command': ['true', 'x']}}}"

out="$t/hops.txt"
: > "$out"
HOPS_OUT="$out" HOPS_SCHEDULE="$support/schedule.plist" \
  HOPS_CHANGED="$t/changed.plist" \
  env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$t/home" TZ=UTC \
  gdb -nx --batch \
  -ex "set environment LD_PRELOAD $libfaketime" \
  -ex "set environment FAKETIME_NO_CACHE 1" \
  -ex "set environment FAKETIME @2026-12-16 10:29:57" \
  -x "$here/hops.py" --args "$bundle/Contents/MacOS/ScheduleHelper" \
  > "$t/gdb.log" 2>&1 || { cat "$t/gdb.log"; exit 1; }
[ -s "$out" ] || { cat "$t/gdb.log"; exit 1; }
cat "$out"
