#!/usr/bin/env bash
# The real helper and schedule-inspect start only a host that nobody but
# root or the user can change: a folder its group may write to, or another
# user's link in place of the host, starts nothing and is named. A thousand
# jobs refused alike give at most eleven lines.
set -euo pipefail
source "$(dirname "$0")/helper_lib.sh"
tool=$(cd "$2" && pwd)/bin/schedule-inspect
[ -x "$tool" ] || fail "no schedule-inspect at $tool"

every="{'Jobs': {'every': {'time': '* * * * *', 'command': ['every']}}}"
reset() {
  kill_jobs
  rm -rf "$t/Host.app" "$t/home" "$t"/stderr.* "$t/other"
  stage_host
}
# inspect COMMAND...: as the helper's user would, with the staged home.
inspect() { env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$t/home" TZ=UTC "$@"; }
# wait_line FILE TEXT: waits up to 5 s for TEXT in FILE.
wait_line() {
  for _ in $(seq 100); do grep -qF "$2" "$1" && return 0; sleep 0.05; done
  fail "no line \"$2\" in $1"
}

echo "== a host in a folder its group may write to is not started"
reset
write_schedule "$every"
chmod 2775 "$t/Host.app/Contents/MacOS"
start_helper g FAKETIME="@2026-12-16 10:58:50"
wait_line "$t/stderr.g" "error in job \"every\": cannot start \"$host\": folder \"$t/Host.app/Contents/MacOS\" is writable by its group"
stop_helper "$g"
[ ! -s "$starts" ] || fail "a host the group could change started"
inspect "$tool" check --helper "$bundle/Contents/MacOS/ScheduleHelper" > "$t/check.out" 2>&1 && fail "check found nothing"
grep -qF "is writable by its group" "$t/check.out" || fail "check did not name the folder: $(cat "$t/check.out")"

echo "== another user's link in place of the host is not started"
if [ "$(id -u)" != 0 ]; then
  echo "(skipped: giving a link away needs root)"
else
  reset
  write_schedule "$every"
  mkdir -p "$t/other"
  cp "$host" "$t/other/host"
  rm "$host"
  ln -s "$t/other/host" "$host"
  chown -h 4321:4321 "$host"
  start_helper l FAKETIME="@2026-12-16 10:58:50"
  wait_line "$t/stderr.l" "error in job \"every\": cannot start \"$host\": link \"$host\" is owned by user 4321"
  stop_helper "$l"
  [ ! -s "$starts" ] || fail "the helper started another user's link"
  status=0
  inspect "$tool" run --helper "$bundle/Contents/MacOS/ScheduleHelper" every \
    > "$t/run.out" 2> "$t/run.err" || status=$?
  [ "$status" = 1 ] || fail "run of another user's link exited $status"
  grep -qF "link \"$host\" is owned by user 4321" "$t/run.err" ||
    fail "run said: $(cat "$t/run.err")"
  sleep 0.3
  [ ! -s "$starts" ] || fail "run started another user's link"
fi

echo "== a thousand jobs refused alike give eleven lines"
reset
write_schedule "{'Jobs': {('j%04d' % i): {'time': '* * * * *', 'command': ['j']} for i in range(1000)}}"
rm "$host"
start_helper n FAKETIME="@2026-12-16 10:58:50"
wait_line "$t/stderr.n" "error in 990 more jobs: cannot start \"$host\": No such file or directory"
stop_helper "$n"
lines=$(grep -cv ' started (pid \| stopping on SIGTERM' "$t/stderr.n")
[ "$lines" = 11 ] || fail "$lines lines for a thousand refused jobs"

echo "helper_trust_test: all passed"
