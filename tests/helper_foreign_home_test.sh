#!/usr/bin/env bash
# A helper run as root with another user's HOME (sudo -E) creates nothing in
# that home, says why once a pass, and goes on passing.
set -euo pipefail
source "$(dirname "$0")/helper_lib.sh"
[ "$(id -u)" = 0 ] || { echo "needs root to own a folder of another user"; exit 77; }

stage_host
user_home="$t/user"
mkdir -p "$user_home"
chown 12345:12345 "$user_home"

# 10:58:50 ten times faster: passes at 10:58:50, 10:59:01, 11:00:01.
env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$user_home" TZ=UTC \
  LD_PRELOAD="$libfaketime" FAKETIME_NO_CACHE=1 \
  FAKETIME="@2026-12-16 10:58:50 x10" \
  "$bundle/Contents/MacOS/ScheduleHelper" 2> "$t/stderr.helper" &
pid=$!
sleep 10
stop_helper "$pid"

echo "log:"; cat "$t/stderr.helper"
[ -z "$(ls -A "$user_home")" ] || fail "made in the user's home: $(ls -AR "$user_home")"
lines=$(grep -c "belongs to user 12345" "$t/stderr.helper" || true)
[ "$lines" = 3 ] || fail "$lines lines say why, want one for each of 3 passes"
echo "helper_foreign_home_test: all passed"
