#!/usr/bin/env bash
# A helper run as root with another user's HOME (sudo -E), or with its own
# HOME and that user's XDG_DATA_HOME (su without -), however spelled,
# creates nothing in that user's folders, says why once a pass, and goes on
# passing.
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
[ "$lines" = 3 ] || fail "$lines lines say why, want one for each of 3 passes, the start's among them"

# Root's own home, the user's data folder: by its name, and through "..".
own_home="$t/root"
mkdir -p "$own_home"
for data in "$user_home/.local/share" "$own_home/../user/.local/share"; do
  echo "== XDG_DATA_HOME=$data"
  env -u XDG_RUNTIME_DIR HOME="$own_home" XDG_DATA_HOME="$data" TZ=UTC \
    LD_PRELOAD="$libfaketime" FAKETIME_NO_CACHE=1 \
    FAKETIME="@2026-12-16 10:58:50 x10" \
    "$bundle/Contents/MacOS/ScheduleHelper" 2> "$t/stderr.xdg" &
  pid=$!
  sleep 10
  stop_helper "$pid"
  echo "log:"; cat "$t/stderr.xdg"
  [ -z "$(ls -A "$user_home")" ] || fail "made in the user's home: $(ls -AR "$user_home")"
  lines=$(grep -c "folder \"$user_home\" belongs to user 12345" "$t/stderr.xdg" || true)
  [ "$lines" = 3 ] || fail "$lines lines say why, want one for each of 3 passes, the start's among them"
done
echo "helper_foreign_home_test: all passed"
